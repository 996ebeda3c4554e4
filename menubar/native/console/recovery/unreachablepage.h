// The window's own page for a console that cannot be reached.
#pragma once

#include <string>

namespace mv::native {

// The page, whose "Try again" button goes to home. The address is written
// into the button's click attribute as a JSON string, escaped as attribute
// text, so that character references in it come back as themselves.
std::string unreachablePage(const std::string& home);

// &, <, >, " and ' as character references.
std::string escapeAttribute(const std::string& text);

}  // namespace mv::native

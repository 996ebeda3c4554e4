// The window's own page for a console that cannot be reached.
#pragma once

#include <string>

#include "faces/facetexts.h"

namespace mv::native {

// The page, in the face's words, whose "Try again" button goes to home.
// The address is written into the button's click attribute as a JSON
// string, escaped as attribute text, so that character references in it
// come back as themselves.
std::string unreachablePage(const std::string& home, const FaceTexts& texts);

// &, <, >, " and ' as character references.
std::string escapeAttribute(const std::string& text);

}  // namespace mv::native

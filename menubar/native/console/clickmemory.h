// Which navigations the person's click or key started. WebKit says so of a
// navigation when it is asked to allow it, but not of its response, nor of
// the address the page guard holds back later: both are told apart here by
// the address the navigation began at. Main thread only.
#pragma once

#include <string>

namespace mv::native {

// A navigation to url was asked for, by the person's click or not.
void rememberStart(const std::string& url, bool clicked);

// The last navigation to url that was asked for began with a click; false
// when none of the last few went there.
bool startedByClick(const std::string& url);

}  // namespace mv::native

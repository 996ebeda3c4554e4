#pragma once

#include <string>

namespace devhub {

// The stand-in console page: static HTML that shows what the desktop bridge gives the page
// and defines window.mvDesktopVoice.
const std::string& consolePageHtml();

// A page for the console's other loopback name, another origin: it posts to the bridge and
// asks for the camera, which the desktop must ignore and refuse.
const std::string& foreignPageHtml();

}  // namespace devhub

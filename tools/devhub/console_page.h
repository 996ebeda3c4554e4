#pragma once

#include <string>

namespace devhub {

// The stand-in console page: static HTML that shows what the desktop bridge gives the page
// and defines window.mvDesktopVoice.
const std::string& consolePageHtml();

}  // namespace devhub

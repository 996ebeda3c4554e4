#include "console_page.h"

#include "console_nav.h"
#include "console_page.html.h"
#include "foreign_page.html.h"

namespace devhub {

namespace {
// Where console_page.html takes the navigation section.
constexpr char kNavigationMark[] = "<!-- The navigation section (console_nav.cc) goes here. -->";
}  // namespace

// Everything shown comes from the page's own script through textContent, so nothing needs
// escaping on this side. No external resources: the page must work without a network.
const std::string& consolePageHtml() {
  static const std::string page = [] {
    std::string text = kConsolePage;
    if (size_t at = text.find(kNavigationMark); at != std::string::npos) {
      text.replace(at, sizeof kNavigationMark - 1, navigationSectionHtml());
    }
    return text;
  }();
  return page;
}

const std::string& foreignPageHtml() {
  static const std::string page = kForeignPage;
  return page;
}

}  // namespace devhub

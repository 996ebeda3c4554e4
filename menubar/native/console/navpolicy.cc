#include "native/console/navpolicy.h"

#include <glib.h>

#include <algorithm>

#include "native/console/urlorigin.h"

namespace mv::native {

namespace {

std::string lowerScheme(const std::string& url) {
  // Interned and in lower case already; null without a scheme.
  const char* scheme = g_uri_peek_scheme(url.c_str());
  return scheme ? scheme : "";
}

bool foreignWebPage(const std::string& url, const std::string& windowOrigin) {
  return isWebURL(url) && !sameOrigin(urlOrigin(url), windowOrigin);
}

}  // namespace

NavigationAnswer decideNavigation(const NavigationFacts& facts, const std::string& windowOrigin) {
  if (facts.markedDownload) return NavigationAnswer::Download;
  std::string scheme = lowerScheme(facts.url);
  if (scheme == "mailto") return NavigationAnswer::System;
  if (scheme == "tel" || scheme == "sms") return NavigationAnswer::Cancel;
  if (!facts.popup && facts.target == TargetFrame::Main && foreignWebPage(facts.url, windowOrigin)) {
    return NavigationAnswer::System;
  }
  return NavigationAnswer::Allow;
}

NavigationAnswer decideResponse(const ResponseFacts& facts, const std::string& windowOrigin) {
  if (!facts.popup && facts.mainFrame && foreignWebPage(facts.url, windowOrigin)) return NavigationAnswer::System;
  if (isAttachment(facts.contentDisposition) || !facts.viewable) return NavigationAnswer::Download;
  return NavigationAnswer::Allow;
}

NavigationAnswer decideNewWindow(const std::string& url, const std::string& windowOrigin) {
  if (foreignWebPage(url, windowOrigin) || lowerScheme(url) == "mailto") return NavigationAnswer::System;
  return NavigationAnswer::Allow;
}

bool isAttachment(const std::string& contentDisposition) {
  constexpr std::string_view kWord = "attachment";
  if (contentDisposition.size() < kWord.size()) return false;
  return std::equal(kWord.begin(), kWord.end(), contentDisposition.begin(),
                    [](char a, char b) { return a == g_ascii_tolower(b); });
}

}  // namespace mv::native

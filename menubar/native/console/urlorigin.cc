/*
 * Reduces addresses to origin texts through GLib's URI parser and compares those texts. urlOrigin
 * keeps a stated port, and sameOrigin drops default ports from both sides only for the comparison.
 * An address that does not parse gives an empty origin, which matches nothing.
 */
#include "native/console/urlorigin.h"

#include <glib.h>

#include <string_view>

#include "native/glibptr.h"

namespace mv::native {

namespace {

GUriRef parse(const std::string& url) { return GUriRef(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr)); }

}  // namespace

std::string lowerAscii(const char* text) {
  return takeText(g_ascii_strdown(text, -1));
}

std::string urlOrigin(const std::string& url) {
  GUriRef uri = parse(url);
  if (!uri) return {};
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  // "mailto:a@b" parses but has no host, so its origin is empty.
  if (!scheme || !host || !*host) return {};
  std::string hostText = lowerAscii(host);
  // An IPv6 literal keeps its brackets, as the console's own origin writes it.
  if (hostText.find(':') != std::string::npos) hostText = "[" + hostText + "]";
  std::string origin = lowerAscii(scheme) + "://" + hostText;
  // GLib gives -1 when the address states no port.
  if (int port = g_uri_get_port(uri.get()); port >= 0) origin += ":" + std::to_string(port);
  return origin;
}

std::string withoutDefaultPort(const std::string& origin) {
  for (std::string_view end : {std::string_view("http:80"), std::string_view("https:443")}) {
    std::string_view scheme = end.substr(0, end.find(':'));
    std::string_view port = end.substr(end.find(':'));
    std::string_view text = origin;
    bool schemeMatches = text.size() > scheme.size() + 3 && text.substr(0, scheme.size()) == scheme &&
                         text.substr(scheme.size(), 3) == "://";
    if (schemeMatches && text.size() > port.size() && text.substr(text.size() - port.size()) == port) {
      return origin.substr(0, origin.size() - port.size());
    }
  }
  return origin;
}

bool sameOrigin(const std::string& a, const std::string& b) {
  // Testing a is enough, since an empty b cannot equal a non-empty a.
  return !a.empty() && withoutDefaultPort(a) == withoutDefaultPort(b);
}

bool isWebURL(const std::string& url) {
  GUriRef uri = parse(url);
  if (!uri) return false;
  std::string scheme = lowerAscii(g_uri_get_scheme(uri.get()));
  return scheme == "http" || scheme == "https";
}

bool isMailtoURL(const std::string& url) {
  // Looks at the scheme alone, so the rest need not parse.
  const char* scheme = g_uri_peek_scheme(url.c_str());  // lower case
  return scheme && std::string(scheme) == "mailto";
}

bool parsesAsURL(const std::string& url) { return static_cast<bool>(parse(url)); }

}  // namespace mv::native

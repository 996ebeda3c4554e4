#include "native/console/openeraddress.h"

#include <glib.h>

#include <algorithm>

#include "native/console/urlorigin.h"
#include "native/glibptr.h"

namespace mv::native {

namespace {

bool plainText(const std::string& url) {
  return std::none_of(url.begin(), url.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
  });
}

// A mailto field name that asks for a file, however it is spelled or escaped.
bool asksForAFile(const std::string& field) {
  std::string name = field.substr(0, field.find('='));
  GText plain(g_uri_unescape_string(name.c_str(), nullptr));
  std::string lowered = plain ? lowerAscii(plain.get()) : std::string("attach");  // undecodable: drop it
  return lowered == "attach" || lowered == "attachment";
}

std::string withoutAttachments(const char* query) {
  std::string kept;
  std::string text = query;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    std::string field = text.substr(start, end - start);
    if (!field.empty() && !asksForAFile(field)) kept += (kept.empty() ? "" : "&") + field;
    start = end + 1;
  }
  return kept;
}

}  // namespace

std::string openerAddress(const std::string& url) {
  if (!plainText(url)) return {};
  if (!isWebURL(url) && !isMailtoURL(url)) return {};
  // Kept as written (percent escapes stay escaped) and written out again.
  GUriRef uri(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!uri) return {};
  const char* host = g_uri_get_host(uri.get());
  if (isWebURL(url) && (!host || !*host)) return {};
  if (isMailtoURL(url) && g_uri_get_query(uri.get())) {
    std::string query = withoutAttachments(g_uri_get_query(uri.get()));
    GUri* trimmed = g_uri_build(G_URI_FLAGS_ENCODED, g_uri_get_scheme(uri.get()), nullptr, nullptr, -1,
                                g_uri_get_path(uri.get()), query.empty() ? nullptr : query.c_str(),
                                g_uri_get_fragment(uri.get()));
    uri.reset(trimmed);
  }
  return takeText(g_uri_to_string(uri.get()));
}

}  // namespace mv::native

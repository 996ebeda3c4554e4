/*
 * Reduces an address to the text of its origin, and a message posted by the page to one action for
 * the window to carry out. The checks run in a fixed order: the sender's origin, the JSON's shape,
 * then "open" ahead of "notify". A message that fails them comes back as the default action, whose
 * kind is None.
 */
#include "native/console/bridgerules.h"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "native/console/urlorigin.h"

namespace mv::native {

std::string securityOriginText(const std::string& uri) {
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri.c_str());
  if (!origin) return {};
  std::string text;
  const char* protocol = webkit_security_origin_get_protocol(origin);
  const char* host = webkit_security_origin_get_host(origin);
  if (protocol && *protocol && host && *host) {
    text = lowerAscii(protocol) + "://" + lowerAscii(host);
    // The engine reports 0 for the scheme's default port.
    if (guint16 port = webkit_security_origin_get_port(origin); port != 0) text += ":" + std::to_string(port);
  }
  webkit_security_origin_unref(origin);
  return text;
}

BridgeAction readBridgeMessage(const std::string& frameOrigin, const std::string& windowOrigin,
                               const std::string& bodyJSON) {
  if (!sameOrigin(frameOrigin, windowOrigin)) return {};
  // With exceptions turned off, malformed text parses to a discarded value, which is not an object
  // and so is dropped just below.
  nlohmann::json body = nlohmann::json::parse(bodyJSON, nullptr, false);
  if (!body.is_object()) return {};
  if (auto open = body.find("open"); open != body.end() && open->is_string()) {
    std::string url = open->get<std::string>();
    // A text "open" settles the message: when it does not parse as a URL, a "notify" beside it is
    // not tried.
    if (!parsesAsURL(url)) return {};
    return {BridgeAction::Kind::Open, url};
  }
  auto notify = body.find("notify");
  if (notify == body.end() || !notify->is_object()) return {};
  auto title = notify->find("title");
  auto text = notify->find("body");
  std::string detail = title != notify->end() && title->is_string() ? title->get<std::string>() : "Mirravel";
  detail += "\n";
  if (text != notify->end() && text->is_string()) detail += text->get<std::string>();
  return {BridgeAction::Kind::Notify, detail};
}

}  // namespace mv::native

// What the window makes of a message posted to the page bridge. Pure, so the
// rules are tested without a window.
#pragma once

#include <string>

namespace mv::native {

// "scheme://host" in lower case, with ":port" only when the port is not the
// scheme's default, as the web engine's security origin of the address has
// it; empty for an address without a host of its own (about:blank, data:).
std::string securityOriginText(const std::string& uri);

struct BridgeAction {
  enum class Kind { None, Open, Notify };
  Kind kind = Kind::None;
  std::string text;  // the address to open, or the "notify" detail
};

// frameOrigin is the posting document's own origin as the page guard read
// it ("null" for a sandboxed document). Only the console's origin is heard,
// spelled exactly but for a stated default port. An object with a text
// "open" asks to open that address; otherwise an object "notify" shows a
// notification. Anything else is nothing.
BridgeAction readBridgeMessage(const std::string& frameOrigin, const std::string& windowOrigin,
                               const std::string& bodyJSON);

}  // namespace mv::native

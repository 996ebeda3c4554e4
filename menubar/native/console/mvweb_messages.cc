// Messages from the page guard in the web engine's page process. That
// process runs the pages, so what it sends is only a claim: the origin is
// worked out here again from the frame's address, and the body is read as
// plain data.
#include <webkit2/webkit2.h>

#include "native/console/mvweb.h"
#include "native/console/bridgerules.h"
#include "native/console/windowstate.h"
#include "native/console/windowside.h"

namespace mv::native {

gboolean MVWeb::pageMessage(WebKitWebView*, WebKitUserMessage* message, gpointer) {
  std::string name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (name == "mirravelDesktop") {
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) return TRUE;
    const char* frame = nullptr;
    const char* body = nullptr;
    g_variant_get(parameters, "(&s&s)", &frame, &body);
    BridgeAction action = readBridgeMessage(securityOriginText(frame), webState().windowOrigin, body);
    if (action.kind == BridgeAction::Kind::Open) openWithSystem(action.text);
    if (action.kind == BridgeAction::Kind::Notify) sendWindowEvent("notify", action.text);
    return TRUE;
  }
  if (name == "media-refused") {
    // A frame inside a page of another origin asked for the camera or the
    // microphone; the guard refused it before the engine could ask us.
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) return TRUE;
    const char* frame = nullptr;
    g_variant_get(parameters, "(&s)", &frame);
    sendWindowEvent("media", "refused " + securityOriginText(frame));
    return TRUE;
  }
  return FALSE;
}

}  // namespace mv::native

// Load failures and the end of a page's content process.
#include <webkit2/webkit2.h>

#include "faces/windoweventnames.h"
#include "native/mainqueue.h"
#include "native/console/mvweb.h"
#include "native/console/recovery/unreachablepage.h"
#include "native/console/webext/guardwire.h"
#include "native/console/windowstate.h"
#include "native/console/windowside.h"

namespace mv::native {

namespace {

std::string addressOf(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

// A newer navigation, our own policy turning a link away, or the page guard
// holding back a request to another origin, is no failure.
bool ignoredFailure(const char* address, const GError* error) {
  return g_strcmp0(address, guardwire::kHeldBackAddress) == 0 ||
         g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
         g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
}

}  // namespace

// Always answered here: the engine's own error page would take the failed
// address, and with it the console's origin and the page bridge.
gboolean MVWeb::pageFailed(WebKitLoadEvent event, const char* address, GError* error) {
  loadFailed_ = true;
  // A failure once the page has begun to arrive leaves what arrived.
  if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) return TRUE;
  if (!error || ignoredFailure(address, error)) return TRUE;
  // The address that failed: the view itself still shows the one before.
  sendWindowEvent(windowevent::kLoadFailed, std::string(error->message) + " (" + (address ? address : "") + ")");
  if (popup_) return TRUE;
  // After the failed load has finished, so that its end is not taken for
  // the end of this one.
  postToMain([serial = serial_] {
    MVWeb* main = webState().mainWeb.get();
    if (!main || main->serial() != serial) return;
    // No base address: the page has no origin, so the bridge stays away.
    webkit_web_view_load_html(main->web(), unreachablePage(main->home(), faceTexts(webState().face)).c_str(), nullptr);
  });
  return TRUE;
}

void MVWeb::contentEnded(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  sendWindowEvent(windowevent::kCrashed, addressOf(view));
  webkit_web_view_reload(view);
}

}  // namespace mv::native

// Messages from the page guard in the web engine's page process. That
// process runs the pages, so what it sends is only a claim: the origin it
// names is compared here again with the console's, addresses go through the
// same rules as the window's own navigations, and bodies are read as plain
// data.
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

#include "faces/windoweventnames.h"
#include "native/console/mvweb.h"
#include "native/console/bridgerules.h"
#include "native/console/burstlimit.h"
#include "native/console/clickmemory.h"
#include "native/console/micwatch.h"
#include "native/console/navpolicy.h"
#include "native/console/urlorigin.h"
#include "native/console/webext/guardwire.h"
#include "native/console/windowstate.h"
#include "native/console/windowside.h"

namespace mv::native {

namespace {

namespace wire = guardwire;

bool hasType(GVariant* parameters, const char* type) {
  return parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(type));
}

// What the page may ask of the desktop in a burst, across all windows; a
// page (or its process) asking more is dropped with a log line.
constexpr size_t kBurst = 3;
constexpr std::chrono::seconds kBurstSpan{1};

bool withinBurst(const char* what) {
  static BurstLimit opens(kBurst, kBurstSpan);    // main thread only
  static BurstLimit notices(kBurst, kBurstSpan);  // main thread only
  bool open = std::string(what) == "open";
  if ((open ? opens : notices).allow()) return true;
  sendWindowEvent(windowevent::kPageBurst, std::string(what) + " dropped");
  return false;
}

}  // namespace

gboolean MVWeb::pageMessage(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  auto* web = static_cast<MVWeb*>(self);
  std::string name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (name == wire::kBridgeMessage) {
    if (!hasType(parameters, "(ss)")) return TRUE;
    const char* origin = nullptr;
    const char* body = nullptr;
    g_variant_get(parameters, "(&s&s)", &origin, &body);
    // The named origin is the page process's word; the view's committed
    // address is this process's own. Both must be the console's.
    if (!web->onConsole()) return TRUE;
    BridgeAction action = readBridgeMessage(origin, webState().windowOrigin, body);
    if (action.kind == BridgeAction::Kind::Open && withinBurst("open")) openWithSystem(action.text);
    if (action.kind == BridgeAction::Kind::Notify && withinBurst("notify")) sendWindowEvent(windowevent::kNotify, action.text);
    return TRUE;
  }
  if (name == wire::kMediaRefused) {
    // A document not on the console's origin asked for the camera or the
    // microphone; the guard refused it before the engine could ask us.
    if (!hasType(parameters, "(s)")) return TRUE;
    const char* origin = nullptr;
    g_variant_get(parameters, "(&s)", &origin);
    sendWindowEvent(windowevent::kMedia, std::string("refused ") + origin);
    return TRUE;
  }
  if (name == wire::kPanelOrigin) {
    if (!hasType(parameters, "(s)")) return TRUE;
    const char* origin = nullptr;
    g_variant_get(parameters, "(&s)", &origin);
    web->panelOrigin_ = std::string(origin).substr(0, 200);
    web->panelNoted_ = g_get_monotonic_time();
    return TRUE;
  }
  if (name == wire::kPopupOrigin) {
    if (!web->popup_ || !hasType(parameters, "(s)")) return TRUE;
    const char* origin = nullptr;
    g_variant_get(parameters, "(&s)", &origin);
    web->popupOrigin_ = std::string(origin).substr(0, 200);
    web->showTitle();
    return TRUE;
  }
  if (name == wire::kOwnOpen) {
    if (!hasType(parameters, "(b)")) return TRUE;
    gboolean begins = FALSE;
    g_variant_get(parameters, "(b)", &begins);
    web->ownOpening_ = begins;
    return TRUE;
  }
  if (name == wire::kCaptureLive) {
    // Only the main window's microphone is watched. Tracks live again only
    // bring the engine's word back, so any frame may say so; an end hides
    // it, so only the console's own main document may.
    if (web->popup_ || !hasType(parameters, wire::kCaptureLiveType)) return TRUE;
    const char* origin = nullptr;
    gboolean main = FALSE, live = FALSE;
    g_variant_get(parameters, "(&sbb)", &origin, &main, &live);
    if (live) {
      pageCaptureChanged(true);
      return TRUE;
    }
    if (main && web->onConsole() && sameOrigin(origin, webState().windowOrigin)) pageCaptureChanged(false);
    return TRUE;
  }
  if (name == wire::kForeignAddress) {
    // The main window's page was about to ask another origin for its next
    // document; the guard held the request back. Popups load other origins.
    if (web->popup_ || !hasType(parameters, wire::kForeignAddressType)) return TRUE;
    const char* address = nullptr;
    const char* start = nullptr;
    g_variant_get(parameters, "(&s&s)", &address, &start);
    NavigationFacts facts;
    facts.url = address;
    facts.target = TargetFrame::Main;
    if (decideNavigation(facts, webState().windowOrigin) != NavigationAnswer::System) return TRUE;
    // Any frame may move the top page; only the person's click, on the
    // link or the request the redirects began from, lets that launch.
    if (!startedByClick(start)) {
      web->refuseNoClick(address);
      return TRUE;
    }
    if (web->pageMayOpen()) openWithSystem(address);
    return TRUE;
  }
  return FALSE;
}

}  // namespace mv::native

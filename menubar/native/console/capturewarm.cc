#include "native/console/capturewarm.h"

namespace mv::native {

namespace {

// In a world of our own, so that nothing the page did to its own
// navigator runs. Listing the devices makes the page process start the
// engine's capture device monitor, which a first getUserMedia would
// otherwise start, and asks the device question now (see permissionRequest).
constexpr char kWorld[] = "mirravel-capture-warm";
constexpr char kWarm[] =
    "navigator.mediaDevices && navigator.mediaDevices.enumerateDevices().then(function () {}, function () {});";

}  // namespace

void warmCapture(WebKitWebView* view) {
  webkit_web_view_evaluate_javascript(view, kWarm, -1, kWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace mv::native

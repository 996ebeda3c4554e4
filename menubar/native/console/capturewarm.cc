#include "native/console/capturewarm.h"

#include <string>

#include "faces/windoweventnames.h"
#include "native/console/windowside.h"
#include "native/glibptr.h"

namespace mv::native {

namespace {

// In a world of our own, so that nothing the page did to its own navigator
// runs. Listing the devices makes the page process start the engine's
// capture device monitor and asks the device question (permissionRequest
// answers it), both of which a first getUserMedia would otherwise wait on.
constexpr char kWorld[] = "mirravel-capture-warm";
constexpr char kWarm[] =
    "if (!navigator.mediaDevices) return -1;"
    "const all = await navigator.mediaDevices.enumerateDevices();"
    "return all.filter(d => d.kind === 'audioinput').length;";

// What the engine found goes to the log: a console that never hears
// anything says so there before the first hold.
void warmed(GObject* view, GAsyncResult* result, gpointer) {
  GErrorSlot error;
  GRef<JSCValue> value(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
  if (error) {
    sendWindowEvent(windowevent::kCaptureWarm, "error: " + error.message());
    return;
  }
  int inputs = value && jsc_value_is_number(value.get()) ? jsc_value_to_int32(value.get()) : -1;
  std::string found = inputs < 0    ? "no capture in this engine"
                      : inputs == 1 ? "1 microphone"
                                    : std::to_string(inputs) + " microphones";
  sendWindowEvent(windowevent::kCaptureWarm, found);
}

}  // namespace

void warmCapture(WebKitWebView* view) {
  // The engine's stand-in devices (a test setting) end its page process
  // when listed from a world of our own; there is nothing to warm there.
  if (webkit_settings_get_enable_mock_capture_devices(webkit_web_view_get_settings(view))) return;
  webkit_web_view_call_async_javascript_function(view, kWarm, -1, nullptr, kWorld, nullptr, nullptr, warmed, nullptr);
}

}  // namespace mv::native

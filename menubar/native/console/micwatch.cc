#include "native/console/micwatch.h"

namespace mv::native {

namespace {

struct MicState {
  bool engine = false;     // the engine's capture state, not none
  bool pageEnded = false;  // the page's tracks all ended since the engine went live
  bool shown = false;      // what the listener was last told
};

MicState& state() {
  static MicState current;
  return current;
}

std::function<void(bool)>& listener() {
  static std::function<void(bool)> current;
  return current;
}

void tell() {
  MicState& s = state();
  bool live = s.engine && !s.pageEnded;
  if (live == s.shown) return;
  s.shown = live;
  if (listener()) listener()(live);
}

void captureChanged(GObject* view, GParamSpec*, gpointer) {
  microphoneChanged(webkit_web_view_get_microphone_capture_state(WEBKIT_WEB_VIEW(view)) !=
                    WEBKIT_MEDIA_CAPTURE_STATE_NONE);
}

}  // namespace

void setMicrophoneListener(std::function<void(bool)> fn) {
  listener() = std::move(fn);
  if (listener()) listener()(state().shown);
}

void watchMicrophone(WebKitWebView* view) {
  g_signal_connect(view, "notify::microphone-capture-state", G_CALLBACK(captureChanged), nullptr);
  g_object_weak_ref(
      G_OBJECT(view), [](gpointer, GObject*) { microphoneChanged(false); }, nullptr);
}

void microphoneChanged(bool live) {
  MicState& s = state();
  // A new start, as the engine sees it, outweighs an end the page told of before.
  if (live && !s.engine) s.pageEnded = false;
  s.engine = live;
  if (!live) s.pageEnded = false;
  tell();
}

void pageCaptureChanged(bool live) {
  MicState& s = state();
  // An end heard while the engine reports nothing would hide the next start.
  s.pageEnded = !live && s.engine;
  tell();
}

}  // namespace mv::native

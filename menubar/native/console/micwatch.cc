#include "native/console/micwatch.h"

namespace mv::native {

namespace {

std::function<void(bool)>& listener() {
  static std::function<void(bool)> current;
  return current;
}

bool& lastLive() {
  static bool live = false;
  return live;
}

void captureChanged(GObject* view, GParamSpec*, gpointer) {
  microphoneChanged(webkit_web_view_get_microphone_capture_state(WEBKIT_WEB_VIEW(view)) !=
                    WEBKIT_MEDIA_CAPTURE_STATE_NONE);
}

}  // namespace

void setMicrophoneListener(std::function<void(bool)> fn) {
  listener() = std::move(fn);
  if (listener()) listener()(lastLive());
}

void watchMicrophone(WebKitWebView* view) {
  g_signal_connect(view, "notify::microphone-capture-state", G_CALLBACK(captureChanged), nullptr);
  g_object_weak_ref(
      G_OBJECT(view), [](gpointer, GObject*) { microphoneChanged(false); }, nullptr);
}

void microphoneChanged(bool live) {
  if (live == lastLive()) return;
  lastLive() = live;
  if (listener()) listener()(live);
}

}  // namespace mv::native

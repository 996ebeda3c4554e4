#include "native/gtkloop.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <thread>

#include "native/console/downloads/downloads.h"
#include "native/gtkstart.h"
#include "native/mainqueue.h"

namespace mv::native {

namespace {

GMainLoop* runningLoop = nullptr;  // main thread only

class GtkRunLoop final : public RunLoop {
 public:
  void run(std::function<void()> onReady, std::function<void()> onExit) override {
    // Without a display GTK stays uninitialised and the plain loop still serves.
    startGtk();
    loop_ = g_main_loop_new(nullptr, FALSE);
    active = this;
    onExit_ = std::move(onExit);
    // The session ends us with SIGTERM (or SIGHUP, when its terminal goes):
    // that is the platform's own termination, which the quit rules allow.
    g_unix_signal_add(SIGTERM, &GtkRunLoop::terminate, this);
    g_unix_signal_add(SIGHUP, &GtkRunLoop::terminate, this);
    g_unix_signal_add(SIGINT, &GtkRunLoop::terminate, this);
    postToMain([onReady = std::move(onReady)] { std::thread(onReady).detach(); });
    runningLoop = loop_;
    g_main_loop_run(loop_);
    runningLoop = nullptr;
    // However the loop ended, nothing the engine writes is left half done.
    endDownloads();
    g_main_loop_unref(loop_);
  }

  static inline GtkRunLoop* active = nullptr;  // main thread only

  static gboolean terminate(gpointer self) {
    auto* loop = static_cast<GtkRunLoop*>(self);
    if (loop->onExit_) loop->onExit_();
    loop->onExit_ = nullptr;
    g_main_loop_quit(loop->loop_);
    return G_SOURCE_CONTINUE;
  }

 private:
  GMainLoop* loop_ = nullptr;
  std::function<void()> onExit_;
};

}  // namespace

std::unique_ptr<RunLoop> makeMainRunLoop() { return std::make_unique<GtkRunLoop>(); }

void terminateMainLoop() {
  if (GtkRunLoop::active) GtkRunLoop::terminate(GtkRunLoop::active);
}

void quitMainLoop() {
  postToMain([] {
    if (runningLoop) g_main_loop_quit(runningLoop);
  });
}

}  // namespace mv::native

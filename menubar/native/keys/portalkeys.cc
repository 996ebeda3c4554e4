/*
 * Runs a PortalSession on a thread with its own GLib context, from construction until the
 * destructor has joined it. A wanted key is stored in shared_ and the session is then woken
 * through the context; the outcome is read back from shared_. Callers never touch session_
 * directly, only through callbacks queued for that thread.
 */
#include "native/keys/portalkeys.h"

#include <cstdlib>
#include <utility>

#include "native/keys/dbuscalls.h"

namespace mv::native {

namespace {

KeyRepeat thisDesktopsRepeat() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  return desktopKeyRepeat(desktop ? desktop : "", g_get_user_config_dir());
}

}  // namespace

PortalKeys::PortalKeys(std::string busAddress, PortalDeadlines deadlines, std::function<KeyRepeat()> repeat)
    : busAddress_(std::move(busAddress)),
      deadlines_(deadlines),
      repeat_(repeat ? std::move(repeat) : thisDesktopsRepeat),
      cancel_(g_cancellable_new()),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_.get(), FALSE)) {
  thread_ = std::thread([this] { run(); });
}

PortalKeys::~PortalKeys() {
  g_cancellable_cancel(cancel_.get());
  // Queued rather than called here: a quit that came before g_main_loop_run would be lost, while a
  // queued one waits until the loop turns.
  g_main_context_invoke(
      context_.get(),
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return gboolean(G_SOURCE_REMOVE);
      },
      loop_.get());
  thread_.join();
}

void PortalKeys::bind(uint32_t code, uint64_t flags, std::string trigger) {
  // Stored before the wake-up, so that keyChanged finds it; after two quick binds both wake-ups
  // may read the later key.
  shared_.want({code, flags, std::move(trigger)});
  g_main_context_invoke(
      context_.get(),
      [](gpointer self) {
        static_cast<PortalKeys*>(self)->session_->keyChanged();
        return gboolean(G_SOURCE_REMOVE);
      },
      this);
}

void PortalKeys::run() {
  g_main_context_push_thread_default(context_.get());
  GRef<GDBusConnection> bus = connectBus(busAddress_, cancel_.get());
  session_ = std::make_unique<PortalSession>(bus.get(), context_.get(), cancel_.get(), deadlines_, repeat_, shared_);
  session_->start();
  g_main_loop_run(loop_.get());

  session_->stop();
  // Calls under way end here as cancelled and touch nothing.
  while (g_main_context_iteration(context_.get(), FALSE)) {
  }
  if (bus) {
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    bus.reset();
  }
  while (g_main_context_iteration(context_.get(), FALSE)) {
  }
  // Only once the context is drained, since queued callbacks reach into the session.
  session_.reset();
  g_main_context_pop_thread_default(context_.get());
}

}  // namespace mv::native

/*
 * Ties the state behind GDBus and GLib callbacks to the time GLib may still use it. A method call
 * carries its callback in a heap record that the reply handler frees, a subscription gives GLib
 * its handler along with a function to delete it, and a timer keeps its callback in the object and
 * hands GLib a bare pointer to itself. Watches keep only a raw pointer to their connection, so the
 * connection must outlive them.
 */
#include "native/keys/dbuscalls.h"

#include <memory>
#include <utility>

namespace mv::native {

namespace {

int millis(std::chrono::milliseconds d) { return static_cast<int>(d.count()); }

struct PendingCall {
  // A reference of its own, so the reply handler can still ask it after the caller has let go.
  GRef<GCancellable> cancel;
  // Not copied: the string must last until the reply, as a literal does.
  const char* replyType;
  std::function<void(GVariant*)> done;
};

}  // namespace

GRef<GDBusConnection> connectBus(const std::string& address, GCancellable* cancel) {
  GErrorSlot error;
  // Both branches yield an allocated string, so GText can free either.
  GText text(address.empty() ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancel, error.out())
                             : g_strdup(address.c_str()));
  if (!text) return nullptr;
  return GRef<GDBusConnection>(g_dbus_connection_new_for_address_sync(
      text.get(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel, error.out()));
}

void callMethod(GDBusConnection* bus, const MethodCall& call, std::chrono::milliseconds timeout,
                GCancellable* cancel, std::function<void(GVariant* reply)> done) {
  // cancel must not be null, since a reference is taken on it here.
  auto* pending = new PendingCall{GRef<GCancellable>(G_CANCELLABLE(g_object_ref(cancel))), call.replyType,
                                  std::move(done)};
  g_dbus_connection_call(
      bus, call.dest, call.path, call.iface, call.method, call.params, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
      millis(timeout), cancel,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Owned first, so the record is freed on every way out.
        std::unique_ptr<PendingCall> p(static_cast<PendingCall*>(data));
        GVariantRef reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        // Asks the cancellable, not the error: a reply may have come in just before the cancel,
        // and done may point to an owner already gone.
        if (g_cancellable_is_cancelled(p->cancel.get())) return;
        // With "(aas)" expected, an "(as)" reply becomes null and done hears it as an error.
        if (reply && !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE(p->replyType))) reply.reset();
        p->done(reply.get());
      },
      pending);
}

void sendMethod(GDBusConnection* bus, const MethodCall& call, std::chrono::milliseconds timeout,
                GCancellable* cancel) {
  g_dbus_connection_call(bus, call.dest, call.path, call.iface, call.method, call.params, nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, millis(timeout), cancel, nullptr, nullptr);
}

SignalWatch::SignalWatch(GDBusConnection* bus, const SignalMatch& match, Handler handler) : bus_(bus) {
  // GLib points to the heap copy of the handler, not to this object, so the watch can be moved
  // while subscribed.
  id_ = g_dbus_connection_signal_subscribe(
      bus, match.sender, match.iface, match.member, match.path, match.arg0, match.flags,
      [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* signal, GVariant* params,
         gpointer data) { (*static_cast<Handler*>(data))(path, signal, params); },
      new Handler(std::move(handler)), [](gpointer data) { delete static_cast<Handler*>(data); });
}

SignalWatch::SignalWatch(SignalWatch&& other) noexcept
    : bus_(std::exchange(other.bus_, nullptr)), id_(std::exchange(other.id_, 0)) {}

SignalWatch& SignalWatch::operator=(SignalWatch&& other) noexcept {
  if (this != &other) {
    // Gives up the present subscription before its id is overwritten.
    reset();
    bus_ = std::exchange(other.bus_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void SignalWatch::reset() {
  if (id_ && bus_) g_dbus_connection_signal_unsubscribe(bus_, id_);
  id_ = 0;
}

void ContextTimer::start(std::chrono::milliseconds after, std::function<void()> fire) {
  stop();
  fire_ = std::move(fire);
  source_ = g_timeout_source_new(static_cast<guint>(millis(after)));
  g_source_set_callback(
      source_,
      [](gpointer self) {
        auto* timer = static_cast<ContextTimer*>(self);
        // Cleared before the callback runs, so that a start() inside it finds nothing to stop and
        // its new source is not lost.
        timer->source_ = nullptr;
        // Moved to a local, since start() would otherwise replace the function while it runs.
        std::function<void()> callback = std::move(timer->fire_);
        callback();
        return gboolean(G_SOURCE_REMOVE);
      },
      this, nullptr);
  g_source_attach(source_, context_);
  // The attached context keeps its own reference; source_ is only borrowed from here on.
  g_source_unref(source_);
}

void ContextTimer::stop() {
  if (!source_) return;
  g_source_destroy(source_);
  source_ = nullptr;
}

}  // namespace mv::native

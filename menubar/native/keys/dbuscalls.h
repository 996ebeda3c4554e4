// The GDBus plumbing the portal's key source needs, written once: a bus
// connection of its own, method calls whose reply is checked for its
// shape, signal subscriptions and one-shot timers that end with their
// owner. Everything here runs on the thread whose GLib context is the
// thread-default one where it was made.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>

#include "native/glibptr.h"

namespace mv::native {

// A connection of its own to the bus at address ("" the session's bus);
// null when there is none.
GRef<GDBusConnection> connectBus(const std::string& address, GCancellable* cancel);

struct MethodCall {
  const char* dest;
  const char* path;
  const char* iface;
  const char* method;
  GVariant* params;       // floating, taken by the call; null for none
  const char* replyType;  // what a usable reply looks like
};

// Calls a method without starting its service, under timeout. done hears
// the reply when it has the call's reply type, null after an error, a
// time-out or a reply of another shape; once cancel is cancelled it hears
// nothing, so its owner may be gone by then.
void callMethod(GDBusConnection* bus, const MethodCall& call, std::chrono::milliseconds timeout,
                GCancellable* cancel, std::function<void(GVariant* reply)> done);

// Sends a call whose answer nobody waits for (no reply expected).
void sendMethod(GDBusConnection* bus, const MethodCall& call, std::chrono::milliseconds timeout,
                GCancellable* cancel);

struct SignalMatch {
  const char* sender;
  const char* iface;
  const char* member;  // null: any
  const char* path;    // null: any
  const char* arg0;    // null: any
  GDBusSignalFlags flags = G_DBUS_SIGNAL_FLAGS_NONE;
};

// A signal subscription, given up with the object.
class SignalWatch {
 public:
  using Handler = std::function<void(const char* path, const char* signal, GVariant* params)>;

  SignalWatch() = default;
  SignalWatch(GDBusConnection* bus, const SignalMatch& match, Handler handler);
  SignalWatch(SignalWatch&& other) noexcept;
  SignalWatch& operator=(SignalWatch&& other) noexcept;
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  ~SignalWatch() { reset(); }

  // The handler may call this for its own subscription: GLib frees it later.
  void reset();
  explicit operator bool() const { return id_ != 0; }

 private:
  GDBusConnection* bus_ = nullptr;
  guint id_ = 0;
};

// A one-shot timer on a GLib context; started again, it starts over.
class ContextTimer {
 public:
  explicit ContextTimer(GMainContext* context) : context_(context) {}
  ContextTimer(const ContextTimer&) = delete;
  ContextTimer& operator=(const ContextTimer&) = delete;
  ~ContextTimer() { stop(); }

  // fire may start or stop this timer again.
  void start(std::chrono::milliseconds after, std::function<void()> fire);
  void stop();

 private:
  GMainContext* context_;
  GSource* source_ = nullptr;  // the context holds it until it fires or is destroyed
  std::function<void()> fire_;
};

}  // namespace mv::native

#include "native/keys/portalsession.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/appid.h"
#include "native/glibptr.h"
#include "native/keys/kdeaccel.h"

namespace mv::native {

using Clock = std::chrono::steady_clock;

void PortalShared::want(WantedKey key) {
  std::lock_guard<std::mutex> lock(mu_);
  state_ = key.code == kNoKey ? PortalState::Idle : PortalState::Waiting;
  wanted_ = std::move(key);
}

WantedKey PortalShared::wanted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return wanted_;
}

void PortalShared::set(PortalState state) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    state_ = state;
  }
  changed_.notify_all();
}

PortalState PortalShared::get(std::chrono::milliseconds settle) {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait_for(lock, settle, [this] { return state_ != PortalState::Waiting; });
  return state_;
}

PortalSession::PortalSession(GDBusConnection* bus, GMainContext* context, GCancellable* cancel,
                             PortalDeadlines deadlines, std::function<KeyRepeat()> repeat, PortalShared& shared)
    : bus_(bus),
      cancel_(cancel),
      deadlines_(deadlines),
      repeat_(std::move(repeat)),
      shared_(shared),
      hold_(deadlines.repeatMargin, deadlines.holdCeiling),
      holdTimer_(context),
      deadline_(context) {}

void PortalSession::start() {
  if (!bus_) {
    portalKnown_ = true;
    return fail();
  }
  shortcutSignals_ = SignalWatch(bus_, {kPortalName, kShortcutsIface, nullptr, kPortalPath, nullptr},
                                 [this](const char*, const char* signal, GVariant* params) {
                                   shortcutSignal(signal, params);
                                 });
  closed_ = SignalWatch(bus_, {kPortalName, kSessionIface, "Closed", nullptr, nullptr},
                        [this](const char* path, const char*, GVariant*) { sessionClosed(path); });
  backends_ = SignalWatch(bus_,
                          {"org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
                           kBackendNames, G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE},
                          [this](const char*, const char*, GVariant* params) { backendOwnerChanged(params); });
  // Started by the bus when it is not running yet, as on a fresh login.
  watchId_ = g_bus_watch_name_on_connection(
      bus_, kPortalName, G_BUS_NAME_WATCHER_FLAGS_AUTO_START,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        static_cast<PortalSession*>(self)->portalAppeared();
      },
      [](GDBusConnection*, const gchar*, gpointer self) { static_cast<PortalSession*>(self)->portalVanished(); },
      this, nullptr);
}

void PortalSession::keyChanged() {
  desktopCloses_ = 0;
  rebind();
}

void PortalSession::stop() {
  deadline_.stop();
  holdTimer_.stop();
  dropResponse();
  if (watchId_) g_bus_unwatch_name(watchId_);
  watchId_ = 0;
  shortcutSignals_.reset();
  closed_.reset();
  backends_.reset();
}

// --- The steps ---

void PortalSession::rebind() {
  if (g_cancellable_is_cancelled(cancel_)) return;
  ++generation_;
  deadline_.stop();
  dropResponse();
  closeSession();
  // The hold logic clears its own state when the key changes.
  hold_.forget();
  holdTimer_.stop();
  key_ = shared_.wanted();
  if (key_.code == kNoKey) return shared_.set(PortalState::Idle);
  if (!portalKnown_) return shared_.set(PortalState::Waiting);  // the name watch answers soon and binds
  if (!portalPresent_) return fail();
  shared_.set(PortalState::Waiting);
  if (hostRegistered_) return askVersion();
  registerHost();
}

// xdg-desktop-portal 1.19 and later know a host application by the id it
// registers before its first call (GNOME files the shortcut under it);
// earlier ones answer with an error, which changes nothing. The call's own
// timeout is its deadline.
void PortalSession::registerHost() {
  call({kPortalName, kPortalPath, kRegistryIface, "Register",
        g_variant_new("(s@a{sv})", kAppId, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), "()"},
       OnError::Answer, [this](GVariant* reply) {
         hostRegistered_ = true;
         appIdKnown_ = reply != nullptr;
         askVersion();
       });
}

// The interface and its version: a portal without it has no global shortcuts.
void PortalSession::askVersion() {
  startDeadline(deadlines_.call);
  call({kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kShortcutsIface, "version"), "(v)"},
       OnError::Fail, [this](GVariant* reply) {
         if (!offersShortcuts(reply)) return fail();
         createSession();
       });
}

// Under askVersion's deadline still.
void PortalSession::createSession() {
  std::string token = nextToken();
  awaitResponse(requestPath(bus_, token),
                [this](guint32 response, GVariant* results) { sessionMade(response, results); });
  call({kPortalName, kPortalPath, kShortcutsIface, "CreateSession",
        g_variant_new("(@a{sv})", sessionOptions(token, shortcutsOf(key_.trigger))), "(o)"},
       OnError::Fail, [this](GVariant* reply) { requestAsked(reply); });
}

void PortalSession::sessionMade(guint32 response, GVariant* results) {
  if (response == 1) {
    deadline_.stop();
    return shared_.set(PortalState::Declined);
  }
  std::string session = textMember(results, "session_handle");
  if (response != 0 || !g_variant_is_object_path(session.c_str())) return fail();
  session_ = session;
  listShortcuts();
}

// KDE opens its shortcut settings after every bind, so a key the desktop
// already keeps for us, and that works, is taken as it is: the person sees
// settings only when there is something to decide.
void PortalSession::listShortcuts() {
  std::string token = nextToken();
  awaitResponse(requestPath(bus_, token), [this](guint32 response, GVariant* results) {
    if (response == 0 && boundIn(results).value_or(false)) {
      deadline_.stop();
      return checkKey(true);
    }
    bindShortcuts();
  });
  startDeadline(deadlines_.call);
  call({kPortalName, kPortalPath, kShortcutsIface, "ListShortcuts",
        g_variant_new("(o@a{sv})", session_.c_str(), requestOptions(token)), "(o)"},
       OnError::Answer, [this](GVariant* reply) {
         // A portal that cannot list (an error) is asked to bind at once.
         if (!reply) return bindShortcuts();
         requestAsked(reply);
       });
}

void PortalSession::bindShortcuts() {
  std::string token = nextToken();
  awaitResponse(requestPath(bus_, token), [this](guint32 response, GVariant* results) { bound(response, results); });
  startDeadline(deadlines_.bind);
  call({kPortalName, kPortalPath, kShortcutsIface, "BindShortcuts",
        g_variant_new("(o@a(sa{sv})s@a{sv})", session_.c_str(), shortcutsOf(key_.trigger), "",
                      requestOptions(token)),
        "(o)"},
       OnError::Fail, [this](GVariant* reply) { requestAsked(reply); });
}

// What the results list is what is bound: GNOME answers 2 although it
// bound the shortcut, and a desktop may answer 0 having bound nothing.
// Results without a list are judged by the code alone.
void PortalSession::bound(guint32 response, GVariant* results) {
  if (response == 1) {
    deadline_.stop();
    return shared_.set(PortalState::Declined);
  }
  std::optional<bool> listed = boundIn(results);
  bool isBound = listed.value_or(response == 0);
  if (!isBound && response != 0) return fail();
  deadline_.stop();
  if (!isBound) return shared_.set(PortalState::Declined);
  checkKey(false);
}

void PortalSession::checkKey(bool afterListing) {
  checkKdeKey(
      kdeComponents(session_, appIdKnown_),
      [this](const MethodCall& daemon, std::function<void(GVariant*)> then) {
        call(daemon, OnError::Answer, std::move(then));
      },
      [this, afterListing](bool active) { keyActive(active, afterListing); });
}

// A listed key that is not active is the person's to settle: binding it
// brings up the desktop's settings. A bound one that is not active waits
// for them as a declined one does.
void PortalSession::keyActive(bool active, bool afterListing) {
  if (active) return shared_.set(PortalState::Bound);
  if (afterListing) return bindShortcuts();
  shared_.set(PortalState::Declined);
}

// --- What the steps share ---

void PortalSession::call(const MethodCall& method, OnError onError, std::function<void(GVariant*)> then) {
  callMethod(bus_, method, deadlines_.call, cancel_,
             [this, generation = generation_, onError, then = std::move(then)](GVariant* reply) {
               if (generation != generation_) return;
               // An error, or a reply of another shape: the portal cannot be used.
               if (!reply && onError == OnError::Fail) return fail();
               then(reply);
             });
}

void PortalSession::awaitResponse(const std::string& path, ResponseFn then) {
  dropResponse();
  onResponse_ = std::move(then);
  response_ = SignalWatch(bus_, {kPortalName, kRequestIface, "Response", path.c_str(), nullptr},
                          [this](const char*, const char*, GVariant* params) { responseArrived(params); });
}

void PortalSession::responseArrived(GVariant* params) {
  ResponseFn handler = std::move(onResponse_);
  dropResponse();
  if (!handler) return;
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return fail();
  guint32 response = 0;
  GVariant* results = nullptr;
  g_variant_get(params, "(u@a{sv})", &response, &results);
  GVariantRef owned(results);
  handler(response, results);
}

// The request's path from the reply; a portal that names another path than
// the one made from our token answers there.
void PortalSession::requestAsked(GVariant* reply) {
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  ResponseFn handler = onResponse_;
  if (response_ && handler && path != requestPath(bus_, "mirravel" + std::to_string(tokens_))) {
    awaitResponse(path, handler);
  }
}

void PortalSession::dropResponse() {
  response_.reset();
  onResponse_ = nullptr;
}

std::string PortalSession::nextToken() { return "mirravel" + std::to_string(++tokens_); }

void PortalSession::startDeadline(std::chrono::milliseconds limit) { deadline_.start(limit, [this] { fail(); }); }

void PortalSession::fail() {
  ++generation_;  // an answer that comes after this is dropped
  deadline_.stop();
  dropResponse();
  shared_.set(PortalState::Unavailable);
}

void PortalSession::closeSession() {
  if (session_.empty() || !bus_) return;
  sendMethod(bus_, {kPortalName, session_.c_str(), kSessionIface, "Close", nullptr, nullptr}, deadlines_.call,
             cancel_);
  session_.clear();
}

// --- The hold and what the desktop says meanwhile ---

void PortalSession::shortcutSignal(const char* signal, GVariant* params) {
  if (g_cancellable_is_cancelled(cancel_) || session_.empty()) return;
  std::string_view name = signal;
  if (name == "Activated" || name == "Deactivated") {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar *session = nullptr, *id = nullptr;
    g_variant_get(params, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    if (session_ != session || std::string_view(id) != kShortcutId) return;
    return name == "Activated" ? activated() : deactivated();
  }
  if (name == "ShortcutsChanged") shortcutsChanged(params);
}

void PortalSession::activated() {
  if (hold_.held()) {
    auto now = Clock::now();
    hold_.repeat(now);
    return armHold(now);
  }
  desktopCloses_ = 0;  // the binding works
  tell(KeyKind::Down);
  KeyRepeat repeat = repeat_();  // after the page heard the press
  auto now = Clock::now();
  hold_.press(now, repeat);
  armHold(now);
}

void PortalSession::deactivated() {
  if (!hold_.release()) return;
  holdTimer_.stop();
  tell(KeyKind::Up);
}

void PortalSession::armHold(HoldHeartbeat::TimePoint now) {
  holdTimer_.stop();
  if (auto deadline = hold_.deadline()) {
    holdTimer_.start(std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now), [this] { holdSilent(); });
  }
}

void PortalSession::holdSilent() {
  auto now = Clock::now();
  if (hold_.silence(now)) return tell(KeyKind::Up);
  armHold(now);
}

void PortalSession::endHold() {
  holdTimer_.stop();
  if (hold_.end()) tell(KeyKind::Up);
}

void PortalSession::tell(KeyKind kind) {
  if (GoKeyFn go = shared_.goKey.load()) go(key_.code, kind, false, key_.flags);
}

// The person changed the key in the desktop's settings: a key given there
// works; one taken away there counts as declined.
void PortalSession::shortcutsChanged(GVariant* params) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
  const gchar* session = nullptr;
  GVariant* list = nullptr;
  g_variant_get(params, "(&o@a(sa{sv}))", &session, &list);
  GVariantRef owned(list);
  bool hasTrigger = triggerIn(list);
  if (session_ != session) return;
  PortalState now = shared_.get(std::chrono::milliseconds(0));
  if (now == PortalState::Bound || now == PortalState::Declined) {
    shared_.set(hasTrigger ? PortalState::Bound : PortalState::Declined);
  }
}

// The desktop ended our session (its shortcut service restarted, or it
// dropped the binding). No Deactivated comes for a hold under way, so that
// ends here. Binding once more brings the key back without the person doing
// anything; a desktop that closes the new session too, before the key has
// worked, is not asked again until the key changes or the portal returns,
// so a desktop that refuses us never sees a loop of sessions and dialogs.
void PortalSession::sessionClosed(const char* path) {
  if (g_cancellable_is_cancelled(cancel_) || session_.empty() || session_ != path) return;
  session_.clear();
  endHold();
  if (++desktopCloses_ > 1) return fail();
  rebind();
}

// A backend that leaves takes our session with it, and the frontend does
// not say so: a hold under way ends, and when that backend is back the key
// is bound again. A backend seen for the first time (started on demand by
// our own call) changes nothing.
void PortalSession::backendOwnerChanged(GVariant* params) {
  if (g_cancellable_is_cancelled(cancel_) || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) return;
  const gchar *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
  g_variant_get(params, "(&s&s&s)", &name, &oldOwner, &newOwner);
  auto gone = std::find(backendsGone_.begin(), backendsGone_.end(), name);
  if (!*newOwner) {
    if (session_.empty() || gone != backendsGone_.end()) return;
    backendsGone_.push_back(name);
    endHold();
    return;
  }
  if (gone == backendsGone_.end()) return;
  backendsGone_.erase(gone);
  if (key_.code == kNoKey || !portalPresent_) return;
  rebind();
}

void PortalSession::portalAppeared() {
  portalKnown_ = true;
  portalPresent_ = true;
  desktopCloses_ = 0;
  rebind();
}

// A portal that goes away ends a hold it started; when it comes back the
// key is bound again.
void PortalSession::portalVanished() {
  portalKnown_ = true;
  portalPresent_ = false;
  endHold();
  session_.clear();
  hostRegistered_ = false;  // a portal that starts again knows us no longer
  appIdKnown_ = false;
  fail();
}

}  // namespace mv::native

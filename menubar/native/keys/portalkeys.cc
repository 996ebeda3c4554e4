#include "native/keys/portalkeys.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>

#include "base/appid.h"

namespace mv::native {

namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kShortcutsIface[] = "org.freedesktop.portal.GlobalShortcuts";
constexpr char kRegistryIface[] = "org.freedesktop.host.portal.Registry";
constexpr uint32_t kNoKey = 0xFFFFFFFF;
// The frontend speaks for the desktop's own backends, which own names here.
constexpr char kBackendNames[] = "org.freedesktop.impl.portal.desktop";
// KDE's shortcut daemon: it knows whether a key the portal names is active.
constexpr char kKdeAccelName[] = "org.kde.kglobalaccel";
constexpr char kKdeAccelPath[] = "/kglobalaccel";
constexpr char kKdeAccelIface[] = "org.kde.KGlobalAccel";

int millis(std::chrono::milliseconds d) { return static_cast<int>(d.count()); }

// A member of a vardict as text, whether the portal sent it as a string or
// as an object path (1.16 sends the session handle as a string).
std::string textMember(GVariant* dict, const char* key) {
  GVariant* value = g_variant_lookup_value(dict, key, nullptr);
  if (!value) return {};
  std::string text;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    text = g_variant_get_string(value, nullptr);
  }
  g_variant_unref(value);
  return text;
}

// Whether a bind's results list our shortcut with a key: none when they
// list nothing at all. Listed with an empty trigger, it has no key.
std::optional<bool> boundIn(GVariant* results) {
  GVariant* list = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  if (!list) return std::nullopt;
  bool bound = false;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const gchar* id = nullptr;
  GVariant* props = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
    if (std::string_view(id) == kShortcutId) {
      GVariant* trigger = g_variant_lookup_value(props, "trigger_description", nullptr);
      bound = !trigger || !textMember(props, "trigger_description").empty();
      if (trigger) g_variant_unref(trigger);
    }
    g_variant_unref(props);
  }
  g_variant_unref(list);
  return bound;
}

// An action id as KDE's shortcut daemon takes it: component, action, and
// their friendly names, which a lookup ignores.
GVariant* kdeActionId(const std::string& component) {
  const gchar* id[] = {component.c_str(), kShortcutId, "", "", nullptr};
  return g_variant_new("(^as)", id);
}

}  // namespace

struct PortalKeys::Call {
  PortalKeys* self;
  uint64_t generation;
  const char* replyType;
  void (PortalKeys::*then)(GVariant*);
  bool mayFail;
};

PortalKeys::PortalKeys(std::string busAddress, PortalDeadlines deadlines, std::function<KeyRepeat()> repeat)
    : busAddress_(std::move(busAddress)),
      deadlines_(deadlines),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)),
      cancel_(g_cancellable_new()),
      repeat_(repeat ? std::move(repeat) : [] {
        const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
        return desktopKeyRepeat(desktop ? desktop : "", g_get_user_config_dir());
      }) {
  thread_ = std::thread([this] { run(); });
}

PortalKeys::~PortalKeys() {
  g_cancellable_cancel(cancel_);
  g_main_context_invoke(
      context_,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return gboolean(G_SOURCE_REMOVE);
      },
      loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
  g_object_unref(cancel_);
}

void PortalKeys::bind(uint32_t code, uint64_t flags, std::string trigger) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    wantedCode_ = code;
    wantedFlags_ = flags;
    wantedTrigger_ = std::move(trigger);
    // The last answer was for the old key: wait for the new one.
    state_ = code == kNoKey ? State::Idle : State::Waiting;
  }
  g_main_context_invoke(
      context_,
      [](gpointer self) {
        auto* keys = static_cast<PortalKeys*>(self);
        keys->desktopCloses_ = 0;
        keys->rebind();
        return gboolean(G_SOURCE_REMOVE);
      },
      this);
}

PortalKeys::State PortalKeys::state(std::chrono::milliseconds settle) {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait_for(lock, settle, [this] { return state_ != State::Waiting; });
  return state_;
}

void PortalKeys::setState(State s) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    state_ = s;
  }
  changed_.notify_all();
}

void PortalKeys::run() {
  g_main_context_push_thread_default(context_);
  GError* error = nullptr;
  gchar* address = busAddress_.empty() ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancel_, &error)
                                       : g_strdup(busAddress_.c_str());
  if (address) {
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancel_, &error);
  }
  g_free(address);
  g_clear_error(&error);
  if (bus_) {
    signalId_ = g_dbus_connection_signal_subscribe(
        bus_, kPortalName, kShortcutsIface, nullptr, kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* params,
           gpointer self) { static_cast<PortalKeys*>(self)->onSignal(signal, params); },
        this, nullptr);
    closedId_ = g_dbus_connection_signal_subscribe(
        bus_, kPortalName, "org.freedesktop.portal.Session", "Closed", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant*, gpointer self) {
          static_cast<PortalKeys*>(self)->sessionClosed(path);
        },
        this, nullptr);
    backendsId_ = g_dbus_connection_signal_subscribe(
        bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        kBackendNames, G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer self) {
          static_cast<PortalKeys*>(self)->backendOwnerChanged(params);
        },
        this, nullptr);
    // Started by the bus when it is not running yet, as on a fresh login.
    watchId_ = g_bus_watch_name_on_connection(bus_, kPortalName, G_BUS_NAME_WATCHER_FLAGS_AUTO_START,
                                              &PortalKeys::portalAppeared, &PortalKeys::portalVanished, this,
                                              nullptr);
  } else {
    portalKnown_ = true;
    fail();
  }
  g_main_loop_run(loop_);

  stopDeadline();
  stopHold();
  dropResponse();
  if (watchId_) g_bus_unwatch_name(watchId_);
  for (guint id : {signalId_, closedId_, backendsId_}) {
    if (bus_ && id) g_dbus_connection_signal_unsubscribe(bus_, id);
  }
  // Calls under way end here as cancelled and touch nothing.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  if (bus_) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_pop_thread_default(context_);
}

void PortalKeys::portalAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  auto* keys = static_cast<PortalKeys*>(self);
  keys->portalKnown_ = true;
  keys->portalPresent_ = true;
  keys->desktopCloses_ = 0;
  keys->rebind();
}

// A portal that goes away ends a hold it started; when it comes back the
// key is bound again.
void PortalKeys::portalVanished(GDBusConnection*, const gchar*, gpointer self) {
  auto* keys = static_cast<PortalKeys*>(self);
  keys->portalKnown_ = true;
  keys->portalPresent_ = false;
  keys->release();
  keys->session_.clear();
  keys->hostRegistered_ = false;  // a portal that starts again knows us no longer
  keys->appIdKnown_ = false;
  keys->fail();
}

void PortalKeys::rebind() {
  if (g_cancellable_is_cancelled(cancel_)) return;
  ++generation_;
  stopDeadline();
  dropResponse();
  closeSession();
  // The hold logic clears its own state when the key changes.
  pressed_ = false;
  stopHold();
  {
    std::lock_guard<std::mutex> lock(mu_);
    code_ = wantedCode_;
    flags_ = wantedFlags_;
    trigger_ = wantedTrigger_;
  }
  if (code_ == kNoKey) return setState(State::Idle);
  if (!portalKnown_) return setState(State::Waiting);  // the name watch answers soon and binds
  if (!portalPresent_) return fail();
  setState(State::Waiting);
  if (hostRegistered_) return askVersion();
  // xdg-desktop-portal 1.19 and later know a host application by the id it
  // registers before its first call (GNOME files the shortcut under it);
  // earlier ones answer with an error, which changes nothing. The call's
  // own timeout is its deadline.
  call(kRegistryIface, kPortalPath, "Register",
       g_variant_new("(s@a{sv})", kAppId, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), "()",
       &PortalKeys::hostRegistered, true);
}

void PortalKeys::hostRegistered(GVariant* reply) {
  hostRegistered_ = true;
  appIdKnown_ = reply != nullptr;
  askVersion();
}

void PortalKeys::askVersion() {
  startDeadline(deadlines_.call);
  call("org.freedesktop.DBus.Properties", kPortalPath, "Get", g_variant_new("(ss)", kShortcutsIface, "version"),
       "(v)", &PortalKeys::haveVersion);
}

void PortalKeys::fail() {
  ++generation_;  // an answer that comes after this is dropped
  stopDeadline();
  dropResponse();
  setState(State::Unavailable);
}

void PortalKeys::release() {
  stopHold();
  if (!pressed_) return;
  pressed_ = false;
  if (MvGoKeyFn go = goKey_.load()) go(code_, 0, false, flags_);
}

void PortalKeys::startDeadline(std::chrono::milliseconds limit) {
  stopDeadline();
  deadline_ = g_timeout_source_new(static_cast<guint>(millis(limit)));
  g_source_set_callback(
      deadline_,
      [](gpointer self) {
        auto* keys = static_cast<PortalKeys*>(self);
        keys->deadline_ = nullptr;
        keys->fail();
        return gboolean(G_SOURCE_REMOVE);
      },
      this, nullptr);
  g_source_attach(deadline_, context_);
  g_source_unref(deadline_);  // the context holds it until it fires or is destroyed
}

void PortalKeys::stopDeadline() {
  if (!deadline_) return;
  g_source_destroy(deadline_);
  deadline_ = nullptr;
}

void PortalKeys::closeSession() {
  if (session_.empty() || !bus_) return;
  g_dbus_connection_call(bus_, kPortalName, session_.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                         nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, millis(deadlines_.call), cancel_, nullptr,
                         nullptr);
  session_.clear();
}

std::string PortalKeys::requestPath(const std::string& token) const {
  std::string sender = g_dbus_connection_get_unique_name(bus_);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

void PortalKeys::awaitResponse(const std::string& path, void (PortalKeys::*then)(guint32, GVariant*)) {
  dropResponse();
  onResponse_ = then;
  responseId_ = g_dbus_connection_signal_subscribe(
      bus_, kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
         gpointer self) {
        auto* keys = static_cast<PortalKeys*>(self);
        auto handler = keys->onResponse_;
        keys->dropResponse();
        if (!handler) return;
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return keys->fail();
        guint32 response = 0;
        GVariant* results = nullptr;
        g_variant_get(params, "(u@a{sv})", &response, &results);
        (keys->*handler)(response, results);
        g_variant_unref(results);
      },
      this, nullptr);
}

void PortalKeys::dropResponse() {
  if (responseId_ && bus_) g_dbus_connection_signal_unsubscribe(bus_, responseId_);
  responseId_ = 0;
  onResponse_ = nullptr;
}

void PortalKeys::call(const char* iface, const char* path, const char* method, GVariant* params,
                      const char* replyType, void (PortalKeys::*then)(GVariant*), bool mayFail, const char* dest) {
  auto* pending = new Call{this, generation_, replyType, then, mayFail};
  g_dbus_connection_call(
      bus_, dest ? dest : kPortalName, path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
      millis(deadlines_.call), cancel_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> c(static_cast<Call*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        PortalKeys* keys = c->self;
        if (g_cancellable_is_cancelled(keys->cancel_) || c->generation != keys->generation_) {
          if (reply) g_variant_unref(reply);
          return;
        }
        // An error, or a reply of another shape: the portal cannot be used.
        if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE(c->replyType))) {
          if (reply) g_variant_unref(reply);
          if (c->mayFail) return (keys->*(c->then))(nullptr);
          return keys->fail();
        }
        (keys->*(c->then))(reply);
        g_variant_unref(reply);
      },
      pending);
}

GVariant* PortalKeys::shortcuts() const {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(kShortcutDescription));
  if (!trigger_.empty()) {
    g_variant_builder_add(&props, "{sv}", "preferred_trigger", g_variant_new_string(trigger_.c_str()));
  }
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  g_variant_builder_add(&list, "(s@a{sv})", kShortcutId, g_variant_builder_end(&props));
  return g_variant_builder_end(&list);
}

// The interface and its version: a portal without it has no global shortcuts.
void PortalKeys::haveVersion(GVariant* reply) {
  GVariant* version = nullptr;
  g_variant_get(reply, "(v)", &version);
  bool usable = g_variant_is_of_type(version, G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(version) >= 1;
  g_variant_unref(version);
  if (!usable) return fail();
  std::string token = "mirravel" + std::to_string(++tokens_);
  awaitResponse(requestPath(token), &PortalKeys::sessionMade);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
  // Some desktops bind only the shortcuts named when the session is made.
  g_variant_builder_add(&options, "{sv}", "shortcuts", shortcuts());
  call(kShortcutsIface, kPortalPath, "CreateSession", g_variant_new("(a{sv})", &options), "(o)",
       &PortalKeys::requestAsked);
}

// The request's path from the reply; a portal that names another path than
// the one made from our token answers there.
void PortalKeys::requestAsked(GVariant* reply) {
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  auto handler = onResponse_;
  if (responseId_ && handler && path != requestPath("mirravel" + std::to_string(tokens_))) {
    awaitResponse(path, handler);
  }
}

void PortalKeys::sessionMade(guint32 response, GVariant* results) {
  if (response == 1) {
    stopDeadline();
    return setState(State::Declined);
  }
  std::string session = textMember(results, "session_handle");
  if (response != 0 || !g_variant_is_object_path(session.c_str())) return fail();
  session_ = session;
  // KDE opens its shortcut settings after every bind, so a key the desktop
  // already keeps for us, and that works, is taken as it is: the person
  // sees settings only when there is something to decide.
  std::string token = "mirravel" + std::to_string(++tokens_);
  awaitResponse(requestPath(token), &PortalKeys::listed);
  startDeadline(deadlines_.call);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  call(kShortcutsIface, kPortalPath, "ListShortcuts", g_variant_new("(oa{sv})", session_.c_str(), &options), "(o)",
       &PortalKeys::listAsked, true);
}

// A portal that cannot list (an error) is asked to bind at once.
void PortalKeys::listAsked(GVariant* reply) {
  if (!reply) return bindShortcuts();
  requestAsked(reply);
}

void PortalKeys::listed(guint32 response, GVariant* results) {
  if (response == 0 && boundIn(results).value_or(false)) {
    stopDeadline();
    listing_ = true;
    return askKeyActive();
  }
  bindShortcuts();
}

void PortalKeys::bindShortcuts() {
  std::string token = "mirravel" + std::to_string(++tokens_);
  awaitResponse(requestPath(token), &PortalKeys::bound);
  startDeadline(deadlines_.bind);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  call(kShortcutsIface, kPortalPath, "BindShortcuts",
       g_variant_new("(o@a(sa{sv})sa{sv})", session_.c_str(), shortcuts(), "", &options), "(o)",
       &PortalKeys::requestAsked);
}

// What the results list is what is bound: GNOME answers 2 although it
// bound the shortcut, and a desktop may answer 0 having bound nothing.
// Results without a list are judged by the code alone.
void PortalKeys::bound(guint32 response, GVariant* results) {
  if (response == 1) {
    stopDeadline();
    return setState(State::Declined);
  }
  std::optional<bool> listed = boundIn(results);
  bool isBound = listed.value_or(response == 0);
  if (!isBound && response != 0) return fail();
  stopDeadline();
  if (!isBound) return setState(State::Declined);
  listing_ = false;
  askKeyActive();
}

// KDE names the key we asked for even when another application holds it
// and it stored ours without one; its shortcut daemon knows. Where there
// is none, or it does not know our action, the portal's word stands.
void PortalKeys::askKeyActive() {
  kdeComponents_ = kdeComponents();
  askKdeActions();
}

void PortalKeys::askKdeActions() {
  if (kdeComponents_.empty()) return keyActive(true);
  call(kKdeAccelIface, kKdeAccelPath, "allActionsForComponent", kdeActionId(kdeComponents_.front()), "(aas)",
       &PortalKeys::haveKdeActions, true, kKdeAccelName);
}

void PortalKeys::haveKdeActions(GVariant* reply) {
  bool known = false;
  if (reply) {
    GVariantIter* actions = nullptr;
    g_variant_get(reply, "(aas)", &actions);
    GVariantIter* id = nullptr;
    while (g_variant_iter_next(actions, "as", &id)) {
      const gchar* part = nullptr;
      for (int i = 0; g_variant_iter_next(id, "&s", &part); ++i) {
        if (i == 1 && std::string_view(part) == kShortcutId) known = true;
      }
      g_variant_iter_free(id);
    }
    g_variant_iter_free(actions);
  }
  if (!reply) return keyActive(true);  // no daemon to ask
  if (!known) {
    kdeComponents_.erase(kdeComponents_.begin());
    return askKdeActions();
  }
  call(kKdeAccelIface, kKdeAccelPath, "shortcutKeys", kdeActionId(kdeComponents_.front()), "(a(ai))",
       &PortalKeys::haveKdeKeys, true, kKdeAccelName);
}

void PortalKeys::haveKdeKeys(GVariant* reply) {
  if (!reply) return keyActive(true);
  bool active = false;
  GVariantIter* sequences = nullptr;
  g_variant_get(reply, "(a(ai))", &sequences);
  GVariantIter* keys = nullptr;
  while (g_variant_iter_next(sequences, "(ai)", &keys)) {
    gint32 key = 0;
    while (g_variant_iter_next(keys, "i", &key)) {
      if (key != 0) active = true;
    }
    g_variant_iter_free(keys);
  }
  g_variant_iter_free(sequences);
  keyActive(active);
}

// A listed key that is not active is the person's to settle: binding it
// brings up the desktop's settings. A bound one that is not active waits
// for them as a declined one does.
void PortalKeys::keyActive(bool active) {
  if (active) return setState(State::Bound);
  if (listing_) {
    listing_ = false;
    return bindShortcuts();
  }
  setState(State::Declined);
}

// Where KDE's portal files our shortcut: under the application id the
// frontend took, or else after the session's token (Plasma 6 as
// "token_TOKEN", Plasma 5 as the token alone).
std::vector<std::string> PortalKeys::kdeComponents() const {
  std::string token = session_.substr(session_.rfind('/') + 1);
  std::vector<std::string> names{"token_" + token, token};
  if (appIdKnown_) names.insert(names.begin(), kAppId);
  return names;
}

void PortalKeys::onSignal(const char* signal, GVariant* params) {
  if (g_cancellable_is_cancelled(cancel_) || session_.empty()) return;
  std::string_view name = signal;
  if (name == "Activated" || name == "Deactivated") {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar *session = nullptr, *id = nullptr;
    g_variant_get(params, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    if (session_ != session || std::string_view(id) != kShortcutId) return;
    // Desktops repeat Activated while the key is held: the first after a
    // release is the press, the others its heartbeat; a release needs a press.
    if (name == "Activated") return pressed(pressed_);
    if (!pressed_) {
      // The release of a hold whose silence ended it, though it was held:
      // this desktop does not repeat Activated, so holds wait for their
      // release up to the ceiling from now on.
      if (cutShort_) desktopRepeats_ = false;
      cutShort_ = false;
      return;
    }
    pressed_ = false;
    stopHold();
    if (MvGoKeyFn go = goKey_.load()) go(code_, 0, false, flags_);
    return;
  }
  if (name == "ShortcutsChanged") {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
    const gchar* session = nullptr;
    GVariantIter* list = nullptr;
    g_variant_get(params, "(&oa(sa{sv}))", &session, &list);
    bool ours = session_ == session, hasTrigger = false;
    const gchar* id = nullptr;
    GVariant* props = nullptr;
    while (g_variant_iter_next(list, "(&s@a{sv})", &id, &props)) {
      if (std::string_view(id) == kShortcutId && !textMember(props, "trigger_description").empty()) hasTrigger = true;
      g_variant_unref(props);
    }
    g_variant_iter_free(list);
    if (!ours) return;
    // The person changed the key in the desktop's settings: a key given
    // there works; one taken away there counts as declined.
    State now = state(std::chrono::milliseconds(0));
    if (now == State::Bound || now == State::Declined) setState(hasTrigger ? State::Bound : State::Declined);
  }
}

void PortalKeys::pressed(bool repeat) {
  if (repeat) {
    ++repeats_;
    return armHold();
  }
  pressed_ = true;
  repeats_ = 0;
  cutShort_ = false;
  desktopCloses_ = 0;  // the binding works
  if (MvGoKeyFn go = goKey_.load()) go(code_, 1, false, flags_);
  holdRepeat_ = repeat_();  // after the page heard the press
  armHold();
}

// GNOME sends no Deactivated when Ctrl goes up before Space: a hold ends
// when its heartbeat stops. Every gap is measured against the delay before
// the first repeat, the longest a held key stays silent.
void PortalKeys::armHold() {
  stopHold();
  auto limit = holdRepeat_.on && desktopRepeats_ ? holdRepeat_.delay + deadlines_.repeatMargin : deadlines_.holdCeiling;
  holdTimer_ = g_timeout_source_new(static_cast<guint>(millis(limit)));
  g_source_set_callback(
      holdTimer_,
      [](gpointer self) {
        auto* keys = static_cast<PortalKeys*>(self);
        keys->holdTimer_ = nullptr;
        keys->cutShort_ = keys->repeats_ == 0;
        keys->release();
        return gboolean(G_SOURCE_REMOVE);
      },
      this, nullptr);
  g_source_attach(holdTimer_, context_);
  g_source_unref(holdTimer_);
}

void PortalKeys::stopHold() {
  if (!holdTimer_) return;
  g_source_destroy(holdTimer_);
  holdTimer_ = nullptr;
}

// The desktop ended our session (its shortcut service restarted, or it
// dropped the binding). No Deactivated comes for a hold under way, so that
// ends here. Binding once more brings the key back without the person doing
// anything; a desktop that closes the new session too, before the key has
// worked, is not asked again until the key changes or the portal returns,
// so a desktop that refuses us never sees a loop of sessions and dialogs.
void PortalKeys::sessionClosed(const char* path) {
  if (g_cancellable_is_cancelled(cancel_) || session_.empty() || session_ != path) return;
  session_.clear();
  release();
  if (++desktopCloses_ > 1) return fail();
  rebind();
}

// A backend that leaves takes our session with it, and the frontend does
// not say so: a hold under way ends, and when that backend is back the key
// is bound again. A backend seen for the first time (started on demand by
// our own call) changes nothing.
void PortalKeys::backendOwnerChanged(GVariant* params) {
  if (g_cancellable_is_cancelled(cancel_) || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) return;
  const gchar *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
  g_variant_get(params, "(&s&s&s)", &name, &oldOwner, &newOwner);
  auto gone = std::find(backendsGone_.begin(), backendsGone_.end(), name);
  if (!*newOwner) {
    if (session_.empty() || gone != backendsGone_.end()) return;
    backendsGone_.push_back(name);
    release();
    return;
  }
  if (gone == backendsGone_.end()) return;
  backendsGone_.erase(gone);
  if (code_ == kNoKey || !portalPresent_) return;
  rebind();
}

std::vector<std::string> shortcutSettingsCommand(const std::string& currentDesktop) {
  std::stringstream desktops(currentDesktop);
  std::string desktop;
  while (std::getline(desktops, desktop, ':')) {
    if (desktop == "KDE") return {"systemsettings", "kcm_keys"};
    if (desktop == "GNOME") return {"gnome-control-center", "keyboard"};
  }
  return {};
}

namespace {

std::atomic<MvGoKeyFn> goKeyOnLoad{nullptr};  // set when the module loads, before any key is bound

// Made on first use, so the portal is not started for a person who never
// chooses a key; lives as long as the process.
PortalKeys& portal() {
  static auto* keys = [] {
    auto* made = new PortalKeys("", PortalDeadlines{});
    made->setGoKey(goKeyOnLoad.load());
    return made;
  }();
  return *keys;
}

}  // namespace

bool portalKeysTrusted(bool) { return portal().state(std::chrono::milliseconds(0)) != PortalKeys::State::Declined; }

int32_t portalKeysStart() {
  // A portal that answers at once is known within the call; a dialog the
  // person is reading is reported as waiting.
  switch (portal().state(std::chrono::milliseconds(1000))) {
    case PortalKeys::State::Bound:
      return 0;
    case PortalKeys::State::Declined:
      return 1;
    case PortalKeys::State::Unavailable:
      return 2;
    default:
      return 3;
  }
}

void portalOpenSettings() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  std::vector<std::string> command = shortcutSettingsCommand(desktop ? desktop : "");
  if (command.empty()) return;
  std::vector<char*> argv;
  for (std::string& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr);
}

void portalKeysGrab(uint32_t code, uint64_t flags, const char* trigger) {
  portal().bind(code, flags, trigger ? trigger : "");
}

void portalSetGoKey(MvGoKeyFn callback) { goKeyOnLoad.store(callback); }

}  // namespace mv::native

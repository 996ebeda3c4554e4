// The console window's side of the bridge: the create-or-reuse step, the
// application menu, and the quit rules.
#include "native/console/webkitside.h"

#include <gio/gio.h>

#include "base/appid.h"
#include "faces/windoweventnames.h"
#include "native/console/appmenu.h"
#include "native/console/evaltext.h"
#include "native/gtkinit.h"
#include "native/gtkloop.h"
#include "native/logind.h"
#include "native/console/menukeys.h"
#include "native/console/openeraddress.h"
#include "native/console/urlorigin.h"
#include "native/console/windowstate.h"
#include "native/console/windowside.h"
#include "native/glibptr.h"

namespace mv::native {

namespace {

// What the quit hooks stand in for: the main loop's own answer to a
// request to end.
constexpr char kHookedClass[] = "GtkRunLoop";

// Creates, reuses or replaces the main window; false when url does not parse.
bool prepareMainWindow(const std::string& url, const std::string& origin, const std::string& version,
                       bool devtools) {
  // The order matters here: an address that does not parse returns before anything changes, so the
  // present window and its origin survive a bad call. An existing window of the same origin is
  // reused as it is, and url, version and devtools then have no effect.
  WebState& st = webState();
  if (!parsesAsURL(url)) return false;
  // A window belongs to one origin. On a change it is dropped, and menuBuilt is cleared so that
  // buildMainMenu makes a bar for its successor. Popups are left alone.
  if (st.mainWeb && origin != st.windowOrigin) {
    st.mainWeb->hide();
    st.mainWeb.reset();
    st.menuBuilt = false;
  }
  // Stored before the window is made, since consoleContent and handOverToGuard in websettings.cc
  // read the origin from the state.
  st.windowOrigin = origin;
  if (!st.mainWeb) st.mainWeb = MVWeb::initMain(url, versionOr(version), devtools);
  return true;
}

// Picks the focused popup, else the main window whether or not it has the focus. Null when there
// is neither, which keyWindowAction checks for.
MVWeb* keyWindow() {
  WebState& st = webState();
  for (const auto& popup : st.popupWebs) {
    if (popup->window() && gtk_window_is_active(popup->window())) return popup.get();
  }
  return st.mainWeb.get();
}

// The pointers are borrowed from the state, so the list is for immediate use and must not be kept.
// Popups without a GTK window are left out, so callers use window() on them unchecked.
std::vector<MVWeb*> allWindows() {
  WebState& st = webState();
  std::vector<MVWeb*> windows;
  if (st.mainWeb) windows.push_back(st.mainWeb.get());
  for (const auto& popup : st.popupWebs) {
    if (popup->window()) windows.push_back(popup.get());
  }
  return windows;
}

void showAbout() {
  GtkWidget* about = gtk_about_dialog_new();
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about), "Mirravel");
  gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(about), versionOr("").c_str());
  gtk_about_dialog_set_logo_icon_name(GTK_ABOUT_DIALOG(about), kAppId);
  if (MVWeb* main = webState().mainWeb.get()) gtk_window_set_transient_for(GTK_WINDOW(about), main->window());
  // gtk_widget_show returns at once, so the dialog has to destroy itself when it is answered.
  g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(about);
}

void appAction(const std::string& action) {
  if (action == "orderFrontStandardAboutPanel:") {
    showAbout();
  } else if (action == "hide:") {
    // No hidden applications here: the windows go to the task bar.
    for (MVWeb* w : allWindows()) {
      // Iconifying a window that is not on screen would make it come up iconified when it is shown
      // later.
      if (w->visible()) gtk_window_iconify(w->window());
    }
  } else if (action == "unhideAllApplications:" || action == "arrangeInFront:") {
    for (MVWeb* w : allWindows()) {
      // An iconified window still counts as visible to GTK, so this brings it back. A hidden one
      // is skipped, because gtk_window_present would show it.
      if (gtk_widget_get_visible(GTK_WIDGET(w->window()))) gtk_window_present(w->window());
    }
  }
}

void mainWebAction(uint64_t builtFor, const std::string& action) {
  MVWeb* main = webState().mainWeb.get();
  // The items act on the window they were built with, and on no later one.
  if (!main || main->serial() != builtFor) return;
  if (action == "reloadPage:") main->reloadPage();
  if (action == "goBack:") main->goBack();
  if (action == "goForward:") main->goForward();
  if (action == "zoomIn:") main->zoomIn();
  if (action == "zoomOut:") main->zoomOut();
  if (action == "zoomReset:") main->zoomReset();
  if (action == "closeApp:") main->closeApp();
}

// key: the window the key was pressed in, else the focused one.
void keyWindowAction(const std::string& action, MVWeb* key) {
  // Maps menu actions to WebKit's editing commands. "Delete" is spelled out because WebKitGTK has
  // no constant for it. None of these names recurs in the chain below, so an action matches in one
  // place at most.
  static const std::pair<const char*, const char*> editing[] = {
      {"undo:", WEBKIT_EDITING_COMMAND_UNDO},   {"redo:", WEBKIT_EDITING_COMMAND_REDO},
      {"cut:", WEBKIT_EDITING_COMMAND_CUT},     {"copy:", WEBKIT_EDITING_COMMAND_COPY},
      {"paste:", WEBKIT_EDITING_COMMAND_PASTE}, {"pasteAsPlainText:", WEBKIT_EDITING_COMMAND_PASTE_AS_PLAIN_TEXT},
      {"delete:", "Delete"},                    {"selectAll:", WEBKIT_EDITING_COMMAND_SELECT_ALL},
  };
  if (!key || !key->window()) return;
  for (const auto& [name, command] : editing) {
    if (action == name) webkit_web_view_execute_editing_command(key->web(), command);
  }
  if (action == "toggleContinuousSpellChecking:") {
    // The setting belongs to the context, which consoleContext shares between windows, so the
    // toggle reaches beyond the window the key was pressed in.
    WebKitWebContext* context = webkit_web_view_get_context(key->web());
    webkit_web_context_set_spell_checking_enabled(context, !webkit_web_context_get_spell_checking_enabled(context));
  } else if (action == "toggleFullScreen:") {
    key->toggleFullScreen();
  } else if (action == "performMiniaturize:") {
    gtk_window_iconify(key->window());
  } else if (action == "performZoom:") {
    if (gtk_window_is_maximized(key->window())) {
      gtk_window_unmaximize(key->window());
    } else {
      gtk_window_maximize(key->window());
    }
  } else if (action == "performClose:") {
    gtk_window_close(key->window());  // asks, as the close button does
  }
}

// What the desktop has no counterpart for.
bool unavailableHere(const std::string& action) {
  // buildMainMenu hands this to the menu bar as it stands and to the key handler negated, so both
  // work from the same list. An action added to keyWindowAction must not be named here.
  return action == "hideOtherApplications:" || action == "showGuessPanel:" || action == "checkSpelling:" ||
         action == "toggleGrammarChecking:" || action == "toggleAutomaticSpellingCorrection:";
}

// Needs a main window, so callers run prepareMainWindow first. Does nothing until menuBuilt is
// cleared again, which happens when the window is replaced.
void buildMainMenu() {
  WebState& st = webState();
  if (st.menuBuilt) return;
  st.menuBuilt = true;
  MVWeb* main = st.mainWeb.get();
  GtkAccelGroup* keys = gtk_accel_group_new();
  for (MVWeb* w : allWindows()) {
    // Popups can outlive the main window they were opened beside and still carry the old keys;
    // both groups together would leave stale shortcuts on them. The new main window never had the
    // old group, so there is nothing to remove from it.
    if (st.menuKeys && w != main) gtk_window_remove_accel_group(w->window(), st.menuKeys);
    gtk_window_add_accel_group(w->window(), keys);
  }
  // Released only after the loop, which still needs the old group. The reference from
  // gtk_accel_group_new then stays with the state until the next rebuild.
  if (st.menuKeys) g_object_unref(st.menuKeys);
  st.menuKeys = keys;
  // The callbacks keep the serial and not the pointer, since they may run after this window is
  // gone; mainWebAction compares it with the current window's serial.
  uint64_t builtFor = main->serial();
  GtkWidget* bar = buildMenuBar(
      st.face, keys,
      [builtFor](const std::string& action, MenuTarget target) {
        if (target == MenuTarget::App) appAction(action);
        if (target == MenuTarget::MainWeb) mainWebAction(builtFor, action);
        // Looked up at the time of the click, so the item follows the focus.
        if (target == MenuTarget::KeyWindow) keyWindowAction(action, keyWindow());
      },
      unavailableHere);
  // The same items by key from any window, menu bar shown or not.
  setMenuKeyHandler(
      st.face, [builtFor](const MenuEntry& entry, MVWeb& window) {
        if (entry.target == MenuTarget::App) appAction(entry.action);
        if (entry.target == MenuTarget::MainWeb) mainWebAction(builtFor, entry.action);
        if (entry.target == MenuTarget::KeyWindow) keyWindowAction(entry.action, &window);
      },
      [](const MenuEntry& entry) { return !unavailableHere(entry.action); });
  main->setMenuBar(bar);
}

class WebKitSide final : public WindowSide {
 public:
  void showWindow(const std::string& url, const std::string& origin, const std::string& version,
                  bool devtools) override {
    if (!prepareMainWindow(url, origin, version, devtools)) return;
    buildMainMenu();
    MVWeb* main = webState().mainWeb.get();
    main->show();
    // A reused window may be on another page than url, so the event reports the address the view
    // really has. url stands in while the view has none.
    const char* shown = webkit_web_view_get_uri(main->web());
    sendWindowEvent(windowevent::kShown, shown ? shown : url);
  }

  void ensureWindow(const std::string& url, const std::string& origin, const std::string& version) override {
    WebState& st = webState();
    // With a window of this origin already there, nothing changes and no event is sent.
    if (st.mainWeb && origin == st.windowOrigin) return;
    // The window stays hidden and gets no menu yet; menuBuilt is still false, so the first
    // showWindow or openURL builds it.
    if (prepareMainWindow(url, origin, version, false)) sendWindowEvent(windowevent::kCreatedHidden, url);
  }

  void openURL(const std::string& url, const std::string& origin, const std::string& version) override {
    WebState& st = webState();
    // Must be worked out before prepareMainWindow, which stores the new origin and makes a missing
    // window; afterwards the test would be true in every case.
    bool hadWindow = st.mainWeb && origin == st.windowOrigin;
    if (!prepareMainWindow(url, origin, version, false)) return;
    buildMainMenu();
    // Only a reused window needs the load, as a new one was given url when it was made. An address
    // of another origin is not loaded into the console's window.
    if (hadWindow && urlOrigin(url) == origin) webkit_web_view_load_uri(st.mainWeb->web(), url.c_str());
    st.mainWeb->show();
    sendWindowEvent(windowevent::kShown, url);
  }

  void voiceHold(bool down) override {
    WebState& st = webState();
    // Kept in the state even when there is no window to pass it to.
    st.voiceHeld = down;
    if (st.mainWeb) st.mainWeb->voiceHold(down);
  }

  void runInWindow(const std::string& script) override {
    MVWeb* main = webState().mainWeb.get();
    if (!main) return;
    // No callback is given, so the script's result and errors are dropped; evalInWindow is the
    // call that answers.
    webkit_web_view_evaluate_javascript(main->web(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  void evalInWindow(const std::string& script) override {
    MVWeb* main = webState().mainWeb.get();
    if (!main) {
      sendWindowEvent(windowevent::kEval, "error: no window");
      return;
    }
    // The body of an async function in the page's own world; a returned
    // promise is awaited before the answer comes.
    webkit_web_view_call_async_javascript_function(
        main->web(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer) {
          // Runs from the main loop after evalInWindow has returned. The error is checked before
          // the value, which is null when the script failed. Each call is answered by one kEval
          // event, with failures marked by "error: ".
          GErrorSlot error;
          GRef<JSCValue> value(
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
          if (error) {
            sendWindowEvent(windowevent::kEval, "error: " + error.message());
            return;
          }
          sendWindowEvent(windowevent::kEval, evalResultText(value.get()));
        },
        nullptr);
  }

  bool windowExists() override { return MVWeb::mainAlive(); }

  bool windowVisible() override {
    MVWeb* main = webState().mainWeb.get();
    return main && main->visible();
  }

  void hideWindow() override {
    if (MVWeb* main = webState().mainWeb.get()) main->hide();
  }

  void terminate() override {
    WebState& st = webState();
    // Before installAppHooks, or once logind has announced the end of the session, the main loop
    // ends. Otherwise the request only closes the main window, and without one it does nothing.
    if (!st.hooksInstalled || st.reallyQuitting) {
      terminateMainLoop();
      return;
    }
    // Only the session's end quits; any other request closes the console.
    if (st.mainWeb) st.mainWeb->closeApp();
  }

  void installAppHooks() override {
    WebState& st = webState();
    st.hooksInstalled = true;
    // A shutdown or log-out announced by the system lets the next request end us.
    // A wake starts the main window's recovery.
    watchLogind([] { webState().reallyQuitting = true; },
                [] {
                  // Looked up at each wake, because the window may have been replaced since the
                  // hooks were installed.
                  if (MVWeb* main = webState().mainWeb.get()) main->didWake();
                });
    sendWindowEvent(windowevent::kHooks, kHookedClass);
  }
};

}  // namespace

WebState& webState() {
  // Made on the first call and kept for the life of the process; it is the one state this side and
  // websettings.cc share.
  static WebState state;
  return state;
}

void updateActivationPolicy() {
  WebState& st = webState();
  bool anyVisible = st.mainWeb && st.mainWeb->visible();
  for (const auto& popup : st.popupWebs) anyVisible = anyVisible || popup->visible();
  // Only ever moves the policy to Accessory. While a window is visible the policy is left as it
  // was.
  if (!anyVisible) st.activationPolicy = ActivationPolicy::Accessory;
}

std::string versionOr(const std::string& given) {
  if (!given.empty()) return given;
  // The order is the given version, then the build's own, then "0", so the result is never empty:
  // versionOr("2.1") gives "2.1".
  std::string own = MV_VERSION;
  return own.empty() ? "0" : own;
}

void openWithSystem(const std::string& given) {
  std::string url = openerAddress(given);
  // An empty result from openerAddress means nothing is started and no event is sent.
  if (url.empty()) return;
  // The address is one argument of the opener; no shell sees it.
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                nullptr, nullptr, nullptr, nullptr);
  sendWindowEvent(windowevent::kExternal, url);
}

WindowSide& webKitSide(const std::string& supportDir, const std::string& cacheDir, Face face) {
  static WebKitSide side;
  nameAsApp();  // the side may be made where GTK was started by someone else (tests)
  // The console's windows, popups and panels carry the application's icon.
  gtk_window_set_default_icon_name(kAppId);
  // Later calls return the same side but overwrite these values. consoleContext reads the folders
  // once, when it makes the context, so they must be set before the first window.
  webState().supportDir = supportDir;
  webState().cacheDir = cacheDir;
  webState().face = face;
  return side;
}

}  // namespace mv::native

// The console window on a real WebKitGTK web view under an X server,
// showing the development hub's console page, driven through the bridge
// table as the logic drives it. The test's own thread runs the main loop.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <future>
#include <thread>

#include "base/appid.h"
#include "native/console/bridgescript.h"
#include "native/console/windowstate.h"
#include "native/console_fixture.h"
#include "support/native_printers.h"
#include "support/preconditions.h"

// Last: Xlib's macros would break gtest's names.
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#undef Bool
#undef None
#undef Status

namespace {

using mv::native::webState;
using mvtest::ConsoleWindow;
using mvtest::events;
using mvtest::kVersion;
using namespace std::chrono_literals;

// What a poller on another thread hears while the main loop does not turn;
// nullopt when the answer waited for the loop.
std::optional<bool> existsWithoutTheLoop(const MvWindowBridge* bridge) {
  // The test's thread blocks in wait_for and turns no main loop, so an answer within the five
  // seconds was given by the calling thread alone.
  auto poller = std::async(std::launch::async, [bridge] { return bridge->windowExists(); });
  if (poller.wait_for(5s) == std::future_status::ready) return poller.get();
  // A call that waits for the loop gets it here. Returning without this would hang, since the
  // future of std::async blocks in its destructor until the call has ended.
  mvtest::pumpUntil([&] { return poller.wait_for(0s) == std::future_status::ready; }, 30s);
  poller.get();
  return std::nullopt;
}

TEST_F(ConsoleWindow, ShowsTheConsoleWithItsBridge) {
  // The port and hash are handed over before the page loads; the page then finds them in the
  // bridge's lb, read back below.
  bridge->setLoopback(4242, "hash1");
  showConsole(origin + "/", origin);
  using Events = std::vector<std::pair<std::string, std::string>>;
  // Fatal on a wrong count: begin() + 3 would reach past the end of a shorter list.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(Events(events.begin(), events.begin() + 3),
            (Events{{"created", origin + "/"}, {"shown", origin + "/"}, {"loaded", origin + "/"}}));
  EXPECT_EQ(events.back().first, "capture-warm");  // once loaded, the capture is made ready
  EXPECT_TRUE(bridge->windowExists());
  // The answer must be true, not nullopt: nullopt would mean the call had to wait for the main
  // loop.
  EXPECT_EQ(existsWithoutTheLoop(bridge), true);
  EXPECT_TRUE(bridge->windowVisible());

  // The script returns an array and the answer wraps the value in one more, hence the double
  // brackets. lb is turned into text in the page, so its quotes arrive escaped.
  EXPECT_EQ(eval("const b = window.mirravelDesktop;"
                 "return [b.platform, b.version, JSON.stringify(b.lb), Object.isFrozen(b), Notification.permission]"),
            "[[\"macos\",\"" + kVersion + "\",\"{\\\"port\\\":4242,\\\"hash\\\":\\\"hash1\\\"}\",true,\"granted\"]]");
  EXPECT_EQ(eval("return navigator.userAgent.endsWith(' Mirravel-Desktop/" + kVersion + " (macOS)')"), "[true]");
  // Frames never get the bridge.
  EXPECT_EQ(eval("const f = document.createElement('iframe'); f.src = '/frame';"
                 "const loaded = new Promise(r => f.onload = r); document.body.appendChild(f); await loaded;"
                 "return typeof f.contentWindow.mirravelDesktop"),
            "[\"undefined\"]");
  // Running the script again in the same page changes nothing.
  EXPECT_EQ(eval(mv::native::bridgeScript(origin, "9.9", 1, "other") +
                 "return [window.mirravelDesktop.version, window.mirravelDesktop.lb.port]"),
            "[[\"" + kVersion + "\",4242]]");

  // The title follows the page's, and falls back to the product's name.
  GtkWindow* window = webState().mainWeb->window();
  EXPECT_STREQ(gtk_window_get_title(window), "Mirravel console (development)");
  eval("document.title = ''");
  // The title travels from the page to the window apart from eval's answer, so it is waited for
  // and not read at once.
  EXPECT_TRUE(pumpUntil([&] { return std::string(gtk_window_get_title(window)) == "Mirravel"; }));

  // Docks match the window's class with the desktop entry's StartupWMClass.
  GdkWindow* toplevel = gtk_widget_get_window(GTK_WIDGET(window));
  // The class hint exists on X11 only; on another GDK backend this check is passed over.
  if (GDK_IS_X11_WINDOW(toplevel)) {
    XClassHint hint{};
    // XGetClassHint returns 0 when it finds no hint, and then there are no names to compare. The
    // two strings it does hand out belong to the caller, who frees each with XFree.
    ASSERT_NE(XGetClassHint(GDK_WINDOW_XDISPLAY(toplevel), GDK_WINDOW_XID(toplevel), &hint), 0);
    EXPECT_STREQ(hint.res_name, mv::kAppId);
    EXPECT_STREQ(hint.res_class, mv::kAppId);
    XFree(hint.res_name);
    XFree(hint.res_class);
  }

  // A picture of the window for whoever reads the test run.
  eval("document.title = 'Mirravel console (development)'");
  // The picture is taken from what is on the screen, so the page and the title get time to be
  // drawn first.
  pumpFor(1500ms);
  GdkWindow* drawn = gtk_widget_get_window(GTK_WIDGET(window));
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(drawn, 0, 0, gdk_window_get_width(drawn), gdk_window_get_height(drawn));
  ASSERT_NE(shot, nullptr);
  // gdk_pixbuf_save makes no folders. A folder that is already there is no error here.
  std::filesystem::create_directories(MV_ARTIFACT_DIR);
  EXPECT_TRUE(gdk_pixbuf_save(shot, MV_ARTIFACT_DIR "/console-window.png", "png", nullptr, nullptr));
  g_object_unref(shot);
}

TEST_F(ConsoleWindow, NoBridgeOffTheConsoleOriginAndNoLbWithoutTheHandOver) {
  struct Case {
    std::string windowOrigin;
    int32_t port;
    const char* hash;
    std::string seen;
  };
  // Each row spoils one half of the hand-over: port 0 beside a hash, then a port with a null hash,
  // then a port with an empty one. In all three lb must be null.
  const Case cases[] = {
      {.windowOrigin = origin, .port = 0, .hash = "h", .seen = "[null]"},
      {.windowOrigin = origin, .port = 4242, .hash = nullptr, .seen = "[null]"},
      {.windowOrigin = origin, .port = 4242, .hash = "", .seen = "[null]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.windowOrigin + " " + std::to_string(c.port));
    reset();
    bridge->setLoopback(c.port, c.hash);
    showConsole(origin + "/", c.windowOrigin);
    // The two outcomes stay apart: a page without a bridge would answer ["undefined"], while a
    // bridge without the hand-over answers [null].
    EXPECT_EQ(eval("return window.mirravelDesktop ? window.mirravelDesktop.lb : 'undefined'"), c.seen);
  }
}

TEST_F(ConsoleWindow, EvalAnswers) {
  // With no window to run in, the script is still answered, with an error text, so a caller is not
  // left waiting.
  EXPECT_EQ(eval("return 1"), "error: no window");
  showConsole(origin + "/", origin);
  struct Case {
    const char* script;
    const char* answer;
  };
  // A value comes back as JSON in an array of one. A bare return gives null without brackets,
  // which keeps it apart from [null] for a returned null. A promise is awaited, a throw becomes
  // "error: " and its text, and an object that refers to itself, which JSON cannot hold, comes
  // back as its string form.
  const Case cases[] = {
      {.script = "return 1+1", .answer = "[2]"},
      {.script = "return", .answer = "null"},
      {.script = "return null", .answer = "[null]"},
      {.script = "return 'a'", .answer = "[\"a\"]"},
      {.script = "return new Promise(r => setTimeout(() => r(7), 50))", .answer = "[7]"},
      {.script = "throw new Error('boom')", .answer = "error: Error: boom"},
      {.script = "const a = {}; a.self = a; return a", .answer = "[object Object]"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.script), c.answer) << c.script;
  // A promise that never settles leaves the window answering.
  size_t before = countOf("eval");
  // Sent through the bridge itself, as the eval helper would wait for an answer that never comes.
  bridge->evalInWindow("return new Promise(() => {})");
  EXPECT_EQ(eval("return 3"), "[3]");
  // One more answer, not two: it belongs to the second script, and the pending promise has
  // produced none.
  EXPECT_EQ(countOf("eval"), before + 1);
  EXPECT_TRUE(bridge->windowVisible());
}

TEST_F(ConsoleWindow, HiddenShownAndFillingTheScreen) {
  showConsole(origin + "/", origin);
  GtkWindow* window = webState().mainWeb->window();
  bridge->hideWindow();
  pumpFor(100ms);
  EXPECT_FALSE(bridge->windowVisible());
  // Made small while hidden, so the full size found below can only come from showing the window.
  gtk_window_resize(window, 600, 500);
  bridge->showWindow((origin + "/elsewhere").c_str(), origin.c_str(), "", false);
  ASSERT_TRUE(pumpUntil([&] { return bridge->windowVisible(); }));
  // Brought back from hidden, it fills the screen's work area.
  GdkDisplay* display = gdk_display_get_default();
  // GDK may know no primary monitor and return null; the first monitor then gives the work area.
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor ? monitor : gdk_display_get_monitor(display, 0), &area);
  EXPECT_TRUE(pumpUntil([&] {
    int w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    return w == area.width && h == area.height;
  }));
  // The same origin again: the page stays where it was.
  EXPECT_EQ(eval("return location.pathname"), "[\"/\"]");
  EXPECT_EQ(countOf("created"), 1u);
  // The newest event is the answer to the line above, so no load has come in after it.
  EXPECT_EQ(events.back().first, "eval");
  // The index counts from zero, so this is the second "shown". It names the page the window holds,
  // not the /elsewhere that was asked for.
  EXPECT_EQ(waitEvent("shown", 1), origin + "/");
}

// Minimising needs a window manager: a small one runs for this test.
TEST_F(ConsoleWindow, MinimisedIsNotVisibleAndComesBackAtItsSize) {
  mvtest::Process manager("/usr/bin/openbox", {"--sm-disable"}, {});
  pumpFor(1s);
  if (!manager.running()) SKIP_OR_FAIL_UNDER_CI("no window manager");
  showConsole(origin + "/", origin);
  GtkWindow* window = webState().mainWeb->window();
  // A maximised window keeps the work area's size under a window manager, so it is released before
  // the resize.
  gtk_window_unmaximize(window);
  gtk_window_resize(window, 700, 600);
  ASSERT_TRUE(pumpUntil([&] {
    int w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    return w == 700 && h == 600;
  }));
  gtk_window_iconify(window);
  EXPECT_TRUE(pumpUntil([&] { return !bridge->windowVisible(); }));
  EXPECT_TRUE(bridge->windowExists());
  bridge->showWindow((origin + "/").c_str(), origin.c_str(), "", false);
  EXPECT_TRUE(pumpUntil([&] { return bridge->windowVisible(); }));
  int w = 0, h = 0;
  // Unlike a window brought back from hidden, which fills the work area, a minimised one keeps its
  // 700 by 600.
  gtk_window_get_size(window, &w, &h);
  EXPECT_EQ(w, 700);
  EXPECT_EQ(h, 600);
  // The manager is ended and waited for, so that it does not go on handling the windows of later
  // tests.
  manager.signal(SIGTERM);
  manager.wait(5s);
}

TEST_F(ConsoleWindow, AnotherOriginReplacesTheWindowAndItsMenu) {
  showConsole(origin + "/", origin);
  GtkWindow* first = webState().mainWeb->window();
  // GObject sets the pointer to null when the window is destroyed. The null found below therefore
  // shows that the old window is gone, not just hidden.
  g_object_add_weak_pointer(G_OBJECT(first), reinterpret_cast<gpointer*>(&first));
  showConsole(otherOrigin() + "/", otherOrigin());
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(countOf("created"), 2u);
  EXPECT_EQ(webState().windowOrigin, otherOrigin());
  EXPECT_TRUE(webState().menuBuilt);
  // The menu's zoom key acts on the new window.
  GtkWindow* second = webState().mainWeb->window();
  // The key goes straight to the accelerator groups attached to the window, so the test needs no
  // keyboard focus.
  gtk_accel_groups_activate(G_OBJECT(second), GDK_KEY_plus, GDK_CONTROL_MASK);
  EXPECT_EQ(webkit_web_view_get_zoom_level(webState().mainWeb->web()), 1.0 + 0.1);
  // Asked to make a window for the same origin, nothing changes.
  size_t before = events.size();
  bridge->ensureWindow((otherOrigin() + "/x").c_str(), otherOrigin().c_str(), "");
  pumpFor(200ms);
  EXPECT_EQ(events.size(), before);
}

TEST_F(ConsoleWindow, HiddenWindowAndOpenedAddresses) {
  // An address that does not parse makes no window and no event.
  bridge->showWindow("not an address", origin.c_str(), "", false);
  bridge->openURL("http://[bad", origin.c_str(), "");
  pumpFor(200ms);
  EXPECT_FALSE(bridge->windowExists());
  EXPECT_EQ(existsWithoutTheLoop(bridge), false);
  EXPECT_TRUE(events.empty());

  bridge->ensureWindow((origin + "/").c_str(), origin.c_str(), "");
  ASSERT_TRUE(waitEvent("loaded"));
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"created", "created-hidden", "loaded"}));
  EXPECT_FALSE(bridge->windowVisible());
  // A window made hidden has no menu yet; the menu is there once openURL has shown the window.
  EXPECT_FALSE(webState().menuBuilt);
  // Opening an address on the console's origin navigates the window there.
  bridge->openURL((origin + "/#agents").c_str(), origin.c_str(), "");
  EXPECT_EQ(waitEvent("shown"), origin + "/#agents");
  // Only the fragment differs, so the engine moves within the same document. The test waits for
  // the address and not for another "loaded".
  EXPECT_TRUE(pumpUntil([] { return std::string(webkit_web_view_get_uri(webState().mainWeb->web())) ==
                                    origin + "/#agents"; }));
  EXPECT_TRUE(webState().menuBuilt);
}

TEST_F(ConsoleWindow, QuitClosesPopupsAndHidesTheConsole) {
  showConsole(origin + "/", origin);
  eval("window.open('/one'); window.open('/two'); return 0");
  // Index 1 is the second popup, so both are open before they are counted.
  ASSERT_TRUE(waitEvent("popup", 1));
  ASSERT_EQ(webState().popupWebs.size(), 2u);
  EXPECT_EQ(webState().activationPolicy, mv::native::ActivationPolicy::Regular);
  // The main window and its popups carry the application's icon, and so
  // do the panels they open (the default).
  EXPECT_STREQ(gtk_window_get_icon_name(webState().mainWeb->window()), mv::kAppId);
  for (const auto& popup : webState().popupWebs) EXPECT_STREQ(gtk_window_get_icon_name(popup->window()), mv::kAppId);
  EXPECT_STREQ(gtk_window_get_default_icon_name(), mv::kAppId);

  bridge->installAppHooks();
  EXPECT_EQ(waitEvent("hooks"), "GtkRunLoop");
  // In this window terminate ends no process: it closes the popups, hides the console and reports
  // "quit-hid".
  bridge->terminate();
  ASSERT_TRUE(waitEvent("quit-hid"));
  EXPECT_EQ(*waitEvent("quit-hid"), "");
  EXPECT_FALSE(bridge->windowVisible());
  EXPECT_TRUE(pumpUntil([] { return webState().popupWebs.empty(); }));
  EXPECT_EQ(webState().activationPolicy, mv::native::ActivationPolicy::Accessory);
  // Time for a second "quit-hid" to turn up, should one quit be reported twice.
  pumpFor(200ms);
  EXPECT_EQ(countOf("quit-hid"), 1u);

  // The menu's quit key does the same.
  bridge->showWindow((origin + "/").c_str(), origin.c_str(), "", false);
  ASSERT_TRUE(pumpUntil([&] { return bridge->windowVisible(); }));
  gtk_accel_groups_activate(G_OBJECT(webState().mainWeb->window()), GDK_KEY_q, GDK_CONTROL_MASK);
  // Read without turning the loop: the accelerator runs its handler before it returns, so the
  // event and the hiding are already done.
  EXPECT_EQ(countOf("quit-hid"), 2u);
  EXPECT_FALSE(bridge->windowVisible());
}

TEST_F(ConsoleWindow, CloseButtonHidesTheConsoleAndClosesAPopup) {
  showConsole(origin + "/", origin);
  eval("window.open('/one'); return 0");
  ASSERT_TRUE(waitEvent("popup"));
  auto& st = webState();
  GtkWindow* popup = st.popupWebs.front()->window();
  // The menu's keys in a popup act on the main window's page.
  gtk_accel_groups_activate(G_OBJECT(popup), GDK_KEY_plus, GDK_CONTROL_MASK);
  EXPECT_EQ(webkit_web_view_get_zoom_level(st.mainWeb->web()), 1.0 + 0.1);
  EXPECT_EQ(webkit_web_view_get_zoom_level(st.popupWebs.front()->web()), 1.0);
  // gtk_window_close acts as the close button does, but delivers its request from the main loop,
  // so the effect needs pumping.
  gtk_window_close(popup);
  pumpUntil([&] { return st.popupWebs.empty(); });
  EXPECT_TRUE(st.popupWebs.empty());

  size_t before = events.size();
  gtk_window_close(st.mainWeb->window());
  pumpFor(200ms);
  EXPECT_FALSE(bridge->windowVisible());
  EXPECT_TRUE(bridge->windowExists());
  // Closing by the button hides the console without an event, where quitting reports "quit-hid".
  EXPECT_EQ(events.size(), before);
  EXPECT_EQ(st.activationPolicy, mv::native::ActivationPolicy::Accessory);
}

TEST_F(ConsoleWindow, DeveloperToolsOnlyWhenShownWithThem) {
  struct Case {
    const char* how;
    bool devtools;
    bool extras;
  };
  // Only showWindow takes the devtools flag. The "ensure" and "open" rows set it, but have no
  // argument to pass it in, and must end without the extras.
  const Case cases[] = {
      {.how = "show", .devtools = true, .extras = true},
      {.how = "show", .devtools = false, .extras = false},
      {.how = "ensure", .devtools = true, .extras = false},
      {.how = "open", .devtools = true, .extras = false}
  };
  // A failed ASSERT ends its row, not the rows after it.
  auto check = [&](const Case& c) {
    reset();
    std::string url = origin + "/";
    if (std::string(c.how) == "show") bridge->showWindow(url.c_str(), origin.c_str(), "", c.devtools);
    if (std::string(c.how) == "ensure") bridge->ensureWindow(url.c_str(), origin.c_str(), "");
    if (std::string(c.how) == "open") bridge->openURL(url.c_str(), origin.c_str(), "");
    // Waits for the window object only; the settings can be read before the page has loaded.
    ASSERT_TRUE(pumpUntil([] { return static_cast<bool>(webState().mainWeb); }));
    WebKitSettings* settings = webkit_web_view_get_settings(webState().mainWeb->web());
    EXPECT_EQ(webkit_settings_get_enable_developer_extras(settings), c.extras);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    check(c);
  }
}

// A server that takes the connection and never answers: the window still
// comes up and answers, and no "loaded" comes.
TEST_F(ConsoleWindow, APageThatNeverLoadsBlocksNothing) {
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still 0, so the system picks a free one; getsockname below reads back
  // which.
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Nothing calls accept. The system completes the connection from the listen queue, so the page's
  // request is sent and stays without a reply.
  ASSERT_EQ(::listen(silent, 8), 0);
  socklen_t length = sizeof addr;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &length);
  std::string silentOrigin = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  bridge->showWindow((silentOrigin + "/").c_str(), silentOrigin.c_str(), "", false);
  EXPECT_EQ(waitEvent("shown"), silentOrigin + "/");
  EXPECT_TRUE(bridge->windowVisible());
  // An answer of any kind will do, a value or an error, as long as the window does not leave the
  // call hanging.
  EXPECT_NE(eval("return 1"), "no answer");
  bridge->hideWindow();
  pumpFor(200ms);
  EXPECT_FALSE(bridge->windowVisible());
  EXPECT_EQ(countOf("loaded"), 0u);
  ::close(silent);
}

TEST_F(ConsoleWindow, ZoomStaysWithinItsBounds) {
  showConsole(origin + "/", origin);
  auto& main = *webState().mainWeb;
  struct Case {
    double from;
    void (mv::native::MVWeb::*step)();
    double to;
  };
  // A step is 0.1, cut off at 3.0 and 0.5: from 2.95 one step would give 3.05 and ends at 3.0,
  // from 0.55 it would give 0.45 and ends at 0.5. At a bound a further step changes nothing.
  const Case cases[] = {
      {.from = 2.95, .step = &mv::native::MVWeb::zoomIn, .to = 3.0},
      {.from = 3.0, .step = &mv::native::MVWeb::zoomIn, .to = 3.0},
      {.from = 0.55, .step = &mv::native::MVWeb::zoomOut, .to = 0.5},
      {.from = 0.5, .step = &mv::native::MVWeb::zoomOut, .to = 0.5},
      {.from = 1.7, .step = &mv::native::MVWeb::zoomReset, .to = 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    // Set on the view directly, so each row starts from its own level whatever the row before
    // left.
    webkit_web_view_set_zoom_level(main.web(), c.from);
    (main.*c.step)();
    EXPECT_EQ(webkit_web_view_get_zoom_level(main.web()), c.to) << c.from;
  }
}

TEST_F(ConsoleWindow, CallsFromManyThreadsRunInOrder) {
  showConsole(origin + "/", origin);
  eval("window.seen = []; return 0");
  constexpr int kThreads = 8;
  constexpr int kCalls = 300;
  std::atomic<int> finished{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([t, &finished] {
      for (int i = 0; i < kCalls; ++i) {
        std::string script = "window.seen.push([" + std::to_string(t) + "," + std::to_string(i) + "])";
        // Each call adds its thread and its own count to window.seen, so the page keeps the order
        // in which the scripts ran.
        bridge->runInWindow(script.c_str());
      }
      ++finished;
    });
  }
  // The loop turns until every caller is through, and only then are the threads joined. Joining
  // first would stop the loop while calls may still need it.
  pumpUntil([&] { return finished == kThreads; });
  for (auto& caller : callers) caller.join();
  // Only the order within a thread counts; threads may mix freely. [2,0], [5,0], [2,1] passes,
  // while [2,1] before [2,0] fails, because next[2] is still 0.
  std::string check =
      "const next = new Array(" + std::to_string(kThreads) + ").fill(0);"
      "for (const [t, i] of window.seen) { if (i !== next[t]) return 'out of order'; next[t]++; }"
      "return window.seen.length";
  // 8 threads with 300 calls each give [2400]. A lost or doubled call breaks the order or the
  // count, and so would an eval that overtook the calls queued before it.
  EXPECT_EQ(eval(check), "[" + std::to_string(kThreads * kCalls) + "]");
}

}  // namespace

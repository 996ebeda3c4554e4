// Keys in the console window: the page gets them before the menu, and the
// menu's keys work in a popup whatever state the main window is in. Keys
// are put through GTK's main event path as the X server's would be.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <csignal>

#include "native/console_fixture.h"
#include "native/console/windowstate.h"
#include "support/preconditions.h"

namespace {

using mv::native::webState;
using mvtest::ConsoleWindow;
using mvtest::events;
using namespace std::chrono_literals;

// Sends hand-made Ctrl key events to a web view and checks who acted on them: the page, whose
// listener writes keys to window.keys, or the menu, seen through the zoom level, "loaded" events
// and closed popups. A test shows the console first, since press needs the view's GDK window, then
// installs the listener and presses. The effects arrive later through the main loop, so they are
// polled for, or given a fixed time when nothing should happen. The popup tests use no listener:
// they press keys in a popup and look at the main view and the popup list in webState().
class ConsoleKeys : public ConsoleWindow {
 protected:
  // A key press and its release in window's web view, as they come from
  // the display.
  static void press(WebKitWebView* web, guint keyval, GdkModifierType state) {
    GdkDisplay* display = gdk_display_get_default();
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // One keyval can be on several keys; the first entry found supplies the key code, group and
    // level. A failed ASSERT here leaves only press, and the calling test goes on.
    ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count));
    guint16 code = static_cast<guint16>(keys[0].keycode);
    guint8 group = static_cast<guint8>(keys[0].group);
    // Level 1 is the shifted symbol of a key. Where plus is typed as Shift and equals, Ctrl+plus
    // is therefore sent with both Control and Shift set, as a keyboard would send it.
    if (keys[0].level == 1) state = static_cast<GdkModifierType>(state | GDK_SHIFT_MASK);
    g_free(keys);
    // GTK passes a window's key events on to its focused widget, so the view takes the focus
    // before the first event.
    gtk_widget_grab_focus(GTK_WIDGET(web));
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      // gdk_event_free drops a reference to the event's window, so the event needs one of its own;
      // without it the view's window would lose a reference with each event.
      event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(web))));
      event->key.send_event = FALSE;
      event->key.time = GDK_CURRENT_TIME;
      event->key.state = state;
      event->key.keyval = keyval;
      event->key.hardware_keycode = code;
      event->key.group = group;
      gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
  }

  // kept is the text of a JavaScript array, such as ['r'] or [], pasted into the listener. Keys
  // without Ctrl are not recorded. The listener and window.keys belong to the current document, so
  // a page loaded later has neither.
  static void pageRecordsKeys(const std::string& kept) {
    eval("window.keys = []; document.addEventListener('keydown', e => {"
         "  if (!e.ctrlKey) return; window.keys.push(e.key);"
         "  if (" + kept + ".includes(e.key)) e.preventDefault(); }); return 0");
  }
};

TEST_F(ConsoleKeys, ThePageFirstThenTheMenu) {
  struct Case {
    guint keyval;
    const char* key;     // as the page sees it
    bool kept;           // the page prevents the default
    double zoom;         // the page zoom after
    bool reloads;
  };
  const Case cases[] = {
      {.keyval = GDK_KEY_r, .key = "r", .kept = true, .zoom = 1.0, .reloads = false},
      {.keyval = GDK_KEY_r, .key = "r", .kept = false, .zoom = 1.0, .reloads = true},
      {.keyval = GDK_KEY_plus, .key = "+", .kept = true, .zoom = 1.0, .reloads = false},
      {.keyval = GDK_KEY_plus, .key = "+", .kept = false, .zoom = 1.0 + 0.1, .reloads = false},
      {.keyval = GDK_KEY_z, .key = "z", .kept = true, .zoom = 1.0, .reloads = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.kept ? " kept" : " left"));
    reset();
    showConsole(origin + "/", origin);
    pageRecordsKeys(c.kept ? std::string("['") + c.key + "']" : "[]");
    WebKitWebView* web = webState().mainWeb->web();
    size_t loaded = countOf("loaded");
    press(web, c.keyval, GDK_CONTROL_MASK);
    if (c.reloads) {
      EXPECT_TRUE(waitEvent("loaded", loaded));
      continue;
    }
    EXPECT_EQ(eval("return window.keys"), std::string("[[\"") + c.key + "\"]]");
    pumpFor(500ms);
    EXPECT_EQ(countOf("loaded"), loaded);
    EXPECT_EQ(webkit_web_view_get_zoom_level(web), c.zoom);
  }
}

// A text field gets its own Ctrl+Z and Ctrl+A; the menu does not undo a
// second time.
TEST_F(ConsoleKeys, ATextFieldEditsWithItsOwnKeys) {
  showConsole(origin + "/", origin);
  pageRecordsKeys("[]");
  // Two steps to undo: moving the caret ends the first.
  EXPECT_EQ(eval("const t = document.getElementById('nav-editor'); t.value = ''; t.focus();"
                 "document.execCommand('insertText', false, 'one'); t.setSelectionRange(0, 0);"
                 "t.setSelectionRange(3, 3); document.execCommand('insertText', false, ' two');"
                 "return t.value"),
            "[\"one two\"]");
  WebKitWebView* web = webState().mainWeb->web();
  press(web, GDK_KEY_z, GDK_CONTROL_MASK);
  EXPECT_TRUE(pumpUntil([&] { return eval("return window.keys.length") == "[1]"; }, 5s));
  // Time for a second undo to show. One undo turns "one two" into "one"; another would take "one"
  // away too.
  pumpFor(300ms);
  EXPECT_EQ(eval("return document.getElementById('nav-editor').value"), "[\"one\"]");
  press(web, GDK_KEY_a, GDK_CONTROL_MASK);
  // Ctrl+A selects all of "one", so the selection is 3 characters long.
  EXPECT_TRUE(pumpUntil([&] { return eval("const t = document.getElementById('nav-editor');"
                                          "return t.selectionEnd - t.selectionStart") == "[3]"; }, 5s));
  EXPECT_EQ(eval("return window.keys"), "[[\"z\",\"a\"]]");
}

class PopupKeys : public ConsoleKeys {
 protected:
  // With the main window hidden or minimised, a popup on screen.
  void openPopupWithMain(const std::string& mainState) {
    showConsole(origin + "/", origin);
    eval("window.open('/signin'); return 0");
    ASSERT_TRUE(waitEvent("popup"));
    if (mainState == "hidden") bridge->hideWindow();
    if (mainState == "minimised") gtk_window_iconify(webState().mainWeb->window());
    // Hiding and minimising both have to make visible() false before any key is sent.
    ASSERT_TRUE(pumpUntil([] { return !webState().mainWeb->visible(); }, 5s));
    pumpFor(300ms);
  }

  void keysActWithMain(const std::string& mainState) {
    struct Case {
      guint keyval;
      const char* what;
    };
    const Case cases[] = {
        {.keyval = GDK_KEY_plus, .what = "zoom in"},
        {.keyval = GDK_KEY_0, .what = "actual size"},
        {.keyval = GDK_KEY_r, .what = "reload"},
        {.keyval = GDK_KEY_w, .what = "close"},
        {.keyval = GDK_KEY_q, .what = "quit"}
    };
    openPopupWithMain(mainState);
    auto& st = webState();
    WebKitWebView* mainView = st.mainWeb->web();
    // A failed ASSERT ends its row, not the rows after it.
    auto check = [&](const Case& c) {
      if (st.popupWebs.empty()) {
        eval("window.open('/signin'); return 0");
        ASSERT_TRUE(pumpUntil([&] { return !st.popupWebs.empty(); }, 5s));
      }
      WebKitWebView* popup = st.popupWebs.front()->web();
      pumpFor(300ms);
      size_t loaded = countOf("loaded");
      press(popup, c.keyval, GDK_CONTROL_MASK);
      std::string what = c.what;
      if (what == "zoom in") {
        EXPECT_TRUE(pumpUntil([&] { return webkit_web_view_get_zoom_level(mainView) > 1.0; }, 5s));
      } else if (what == "actual size") {
        EXPECT_TRUE(pumpUntil([&] { return webkit_web_view_get_zoom_level(mainView) == 1.0; }, 5s));
      } else if (what == "reload") {
        EXPECT_TRUE(waitEvent("loaded", loaded));
      } else if (what == "close") {
        EXPECT_TRUE(pumpUntil([&] { return st.popupWebs.empty(); }, 5s));
      } else if (what == "quit") {
        EXPECT_TRUE(waitEvent("quit-hid"));
        EXPECT_TRUE(pumpUntil([&] { return st.popupWebs.empty(); }, 5s));
      }
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      check(c);
    }
  }
};

TEST_F(PopupKeys, MenuKeysInAPopupWhileTheMainWindowIsHidden) { keysActWithMain("hidden"); }

// Minimising needs a window manager: a small one runs for this test.
TEST_F(PopupKeys, MenuKeysInAPopupWhileTheMainWindowIsMinimised) {
  mvtest::Process manager("/usr/bin/openbox", {"--sm-disable"}, {});
  // Gives the manager time to start, or to exit if it cannot run; running() then tells which.
  pumpFor(1s);
  if (!manager.running()) SKIP_OR_FAIL_UNDER_CI("no window manager");
  keysActWithMain("minimised");
  manager.signal(SIGTERM);
  manager.wait(5s);
}

}  // namespace

// Where the console window's navigations go, against the development hub's
// console page in a real WebKitGTK window: loaded, handed to the system
// opener (a fake xdg-open that records its arguments), dropped, or saved;
// and the popups that new-window requests make.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "native/console_fixture.h"
#include "native/console/downloads/downloads.h"
#include "native/console/windowstate.h"
#include "support/temp_dir.h"

namespace {

using mv::native::webState;
using mvtest::ConsoleWindow;
using mvtest::events;
using namespace std::chrono_literals;

// Drives real console pages and checks where each navigation ends up. The suite shares one
// temporary directory that holds the fake opener, its record, a Downloads folder and a
// recent-files list, and each test starts by deleting the record. A test shows the console, starts
// a navigation through eval or run, then waits on the shared events list. For addresses handed to
// the system it also waits on the opener's record, because a separate process writes that file and
// it can lag behind the event.
class ConsoleNavigation : public ConsoleWindow {
 protected:
  static inline std::unique_ptr<mvtest::TempDir> fakes;

  static void SetUpTestSuite() {
    ConsoleWindow::SetUpTestSuite();
    fakes = std::make_unique<mvtest::TempDir>();
    // "$*" joins all the arguments into one line and ">>" appends, so a record equal to one
    // address shows a single call with that address alone. A second call would add a line and
    // break the comparison.
    mvtest::writeScript(fakes->file("xdg-open"), "printf '%s\\n' \"$*\" >> " + fakes->file("opened") + "\n");
    // The fake directory goes first, so a lookup of xdg-open finds the script before an installed
    // one.
    std::string path = fakes->path() + ":" + std::getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    std::filesystem::create_directories(fakes->file("Downloads"));
    mv::native::setDownloadsFolder(fakes->file("Downloads"));
    mv::native::setRecentFilesList(fakes->file("recent.xbel"));
  }

  static void TearDownTestSuite() {
    // The base class shuts down first, and both paths are replaced before the directory object
    // they came from is destroyed.
    ConsoleWindow::TearDownTestSuite();
    mv::native::setDownloadsFolder("");
    mv::native::setRecentFilesList("");
    fakes.reset();
  }

  void SetUp() override {
    ConsoleWindow::SetUp();
    // Removing a file that does not exist is not an error here, so this also works when no earlier
    // test opened anything.
    std::filesystem::remove(fakes->file("opened"));
  }

  // The addresses the fake opener was given, one a line.
  static std::string opened() { return readFile(fakes->file("opened")); }

  static std::string foreign() { return otherOrigin() + "/elsewhere"; }

  // Runs a script in a window without waiting for its result.
  static void run(WebKitWebView* web, const std::string& script) {
    // With no callback, neither a result nor a script error is reported, so callers have to watch
    // for the effect. The null world name means the page's own script world, and -1 means the
    // script is null-terminated.
    webkit_web_view_evaluate_javascript(web, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  static std::string uriOf(WebKitWebView* web) {
    // WebKit returns null while a view has no address, and a std::string must not be built from
    // null.
    const char* uri = webkit_web_view_get_uri(web);
    return uri ? uri : "";
  }
};

// One row per line of the table, in the main window and in a popup.
TEST_F(ConsoleNavigation, NavigationsRowByRow) {
  enum Outcome { Loads, System, Dropped, Saved };
  struct Case {
    std::string url;
    Outcome main;
    Outcome popup;
  };
  // Only the foreign address differs between the columns: the main window hands it to the system,
  // while a popup that is already open loads it.
  const Case cases[] = {
      {.url = "mailto:someone@example.com", .main = System, .popup = System},
      {.url = "tel:+15550100", .main = Dropped, .popup = Dropped},
      {.url = "sms:+15550100", .main = Dropped, .popup = Dropped},
      {.url = origin + "/agents", .main = Loads, .popup = Loads},
      {.url = foreign(), .main = System, .popup = Loads},
      {.url = "about:blank", .main = Loads, .popup = Loads},
      {.url = origin + "/nav/file?name=row.txt", .main = Saved, .popup = Saved},
      {.url = origin + "/nav/unviewable", .main = Saved, .popup = Saved},
  };
  for (bool inPopup : {false, true}) {
    // A failed ASSERT ends its row, not the rows after it.
    auto check = [&](const Case& c) {
      reset();
      // Cleared after reset, so anything logged while the old windows go away is dropped too. The
      // zero count of "external" at the end of a row depends on this.
      events.clear();
      std::filesystem::remove(fakes->file("opened"));
      showConsole(origin + "/", origin);
      WebKitWebView* web = webState().mainWeb->web();
      if (inPopup) {
        eval("window.open('/start'); return 0");
        ASSERT_TRUE(waitEvent("popup"));
        web = webState().popupWebs.front()->web();
        // The popup event does not show that its page has arrived. Waiting for the address and
        // then a little longer keeps this first load out of the "loaded" count taken below.
        ASSERT_TRUE(pumpUntil([&] { return uriOf(web) == origin + "/start"; }));
        pumpFor(300ms);
      }
      std::string before = uriOf(web);
      size_t loaded = countOf("loaded");
      // dump() turns the address into a quoted and escaped script string, for example
      // location.href = "about:blank".
      run(web, "location.href = " + nlohmann::json(c.url).dump());
      Outcome expected = inPopup ? c.popup : c.main;
      switch (expected) {
        case Loads:
          // The address can change before the page has finished loading, so a new "loaded" event
          // is required as well.
          EXPECT_TRUE(pumpUntil([&] { return uriOf(web) == c.url && countOf("loaded") > loaded; }, 10s));
          break;
        case System:
          EXPECT_EQ(waitEvent("external"), c.url);
          EXPECT_TRUE(pumpUntil([&] { return opened() == c.url; }, 5s)) << opened();
          break;
        case Saved:
          EXPECT_TRUE(waitEvent("downloaded"));
          break;
        case Dropped:
          // A dropped navigation gives no event to wait for, so the row allows time for a wrong
          // outcome to show up.
          pumpFor(700ms);
          break;
      }
      // Whether opened elsewhere, saved or dropped, the navigation must leave the window on the
      // page it had.
      if (expected != Loads) {
        pumpFor(300ms);
        EXPECT_EQ(uriOf(web), before);
      }
      if (expected != System) {
        EXPECT_EQ(countOf("external"), 0u);
        EXPECT_EQ(opened(), "");
      }
    };
    for (const Case& c : cases) {
      SCOPED_TRACE((inPopup ? "popup " : "main ") + c.url);
      check(c);
    }
  }
}

// A link marked as a download is saved, not shown, though the window can
// show its type.
TEST_F(ConsoleNavigation, ALinkMarkedAsADownloadIsSaved) {
  showConsole(origin + "/", origin);
  eval("document.getElementById('nav-download-attr').click(); return 0");
  EXPECT_EQ(waitEvent("downloaded"), fakes->file("Downloads") + "/plain.txt");
  EXPECT_EQ(readFile(fakes->file("Downloads") + "/plain.txt"), "plain text");
  // The page still answers from its old path, so the click saved the file without navigating.
  EXPECT_EQ(eval("return location.pathname"), "[\"/\"]");
}

// A popup may show another origin; its page gets no bridge.
TEST_F(ConsoleNavigation, AnotherOriginInAPopupHasNoBridge) {
  bridge->setLoopback(4242, "h");
  showConsole(origin + "/", origin);
  eval("window.open('/start'); return 0");
  ASSERT_TRUE(waitEvent("popup"));
  WebKitWebView* popup = webState().popupWebs.front()->web();
  ASSERT_TRUE(pumpUntil([&] { return uriOf(popup) == origin + "/start"; }));
  // Counted before the navigation starts, so that the wait cannot be satisfied by the load of
  // /start.
  size_t loaded = countOf("loaded");
  run(popup, "location.href = " + nlohmann::json(foreign()).dump());
  ASSERT_TRUE(pumpUntil([&] { return uriOf(popup) == foreign() && countOf("loaded") > loaded; }, 10s));
  std::string seen;
  // Called directly because run discards results. typeof yields the text "undefined" for a missing
  // object, so an empty string can only mean that no answer has come yet.
  webkit_web_view_evaluate_javascript(
      popup, "typeof window.mirravelDesktop", -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer out) {
        // A failed evaluation returns null and leaves the output empty, which makes the wait below
        // time out and fail. The value and its text both belong to this callback, which frees
        // them.
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (!value) return;
        gchar* text = jsc_value_to_string(value);
        *static_cast<std::string*>(out) = text;
        g_free(text);
        g_object_unref(value);
      },
      &seen);
  EXPECT_TRUE(pumpUntil([&] { return !seen.empty(); }, 5s));
  EXPECT_EQ(seen, "undefined");
  EXPECT_EQ(countOf("external"), 0u);
}

// The same address in the main frame would go to the system opener; inside a frame it must load in
// place and leave the top page's address alone.
TEST_F(ConsoleNavigation, AFrameOnAnotherOriginLoadsInTheConsole) {
  showConsole(origin + "/", origin);
  EXPECT_EQ(eval("const f = document.createElement('iframe'); f.src = " + nlohmann::json(foreign()).dump() + ";"
                 "const loaded = new Promise(r => f.onload = r); document.body.appendChild(f); await loaded;"
                 "return location.href"),
            "[\"" + origin + "/\"]");
  pumpFor(300ms);
  EXPECT_EQ(countOf("external"), 0u);
  EXPECT_EQ(opened(), "");
}

TEST_F(ConsoleNavigation, ALinkClickedToAnotherOriginOpensInTheBrowser) {
  showConsole(origin + "/", origin);
  eval("document.getElementById('nav-foreign').click(); return 0");
  std::string expected = otherOrigin() + "/";
  EXPECT_EQ(waitEvent("external"), expected);
  EXPECT_TRUE(pumpUntil([&] { return opened() == expected; }, 5s)) << opened();
  // Gives a wrongly allowed navigation time to replace the page before its address is checked.
  pumpFor(300ms);
  EXPECT_EQ(eval("return location.href"), "[\"" + origin + "/\"]");
}

TEST_F(ConsoleNavigation, NewWindowRequests) {
  struct Case {
    std::string script;
    bool popup;          // a popup window opens
    std::string system;  // else the address handed to the system, if any
  };
  // A foreign address in a new-window request goes to the system, even though an open popup may
  // navigate itself there. Requests for the console's origin or about:blank make a popup.
  const Case cases[] = {
      {.script = "window.open('/signin')", .popup = true, .system = ""},
      {.script = "window.open('about:blank')", .popup = true, .system = ""},
      {.script = "document.getElementById('nav-popup').click()", .popup = true, .system = ""},
      {.script = "window.open(" + nlohmann::json(foreign()).dump() + ")", .popup = false, .system = foreign()},
      {.script = "document.getElementById('nav-foreign-popup').click()", .popup = false,
       .system = otherOrigin() + "/"},
      {.script = "window.open('mailto:someone@example.com')", .popup = false,
       .system = "mailto:someone@example.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // Starting each row afresh makes a popup count of 1 mean this row's popup, not one left from
    // an earlier row.
    reset();
    events.clear();
    std::filesystem::remove(fakes->file("opened"));
    showConsole(origin + "/", origin);
    eval(c.script + "; return 0");
    if (c.popup) {
      EXPECT_EQ(waitEvent("popup"), "");
      EXPECT_EQ(webState().popupWebs.size(), 1u);
    } else {
      EXPECT_EQ(waitEvent("external"), c.system);
      EXPECT_TRUE(pumpUntil([&] { return opened() == c.system; }, 5s)) << opened();
      pumpFor(300ms);
      EXPECT_TRUE(webState().popupWebs.empty());
      EXPECT_EQ(countOf("popup"), 0u);
    }
  }
}

TEST_F(ConsoleNavigation, PopupsTakeTheirSizeTitleAndPlace) {
  showConsole(origin + "/", origin);
  GtkWindow* main = webState().mainWeb->window();
  gtk_window_move(main, 40, 30);
  pumpFor(300ms);
  struct Case {
    const char* script;
    bool mainVisible;
    int width, height;
  };
  // The rows share one main window, and check hides it without showing it again, so rows that need
  // it visible must come before the hidden one.
  const Case cases[] = {
      {.script = "window.open('about:blank')", .mainVisible = true, .width = 980, .height = 820},
      {.script = "window.open('about:blank', '', 'width=500,height=400')", .mainVisible = true, .width = 500,
       .height = 400},
      {.script = "window.open('about:blank')", .mainVisible = false, .width = 980, .height = 820},
  };
  // A failed ASSERT ends its row, not the rows after it.
  auto check = [&](const Case& c) {
    if (!c.mainVisible) bridge->hideWindow();
    // Popups from earlier rows stay open, so the wait starts from the current count and the newest
    // popup is taken from the back of the list.
    size_t popups = countOf("popup");
    eval(std::string(c.script) + "; return 0");
    ASSERT_TRUE(waitEvent("popup", popups));
    GtkWindow* popup = webState().popupWebs.back()->window();
    // The window is not told whose about:blank document it is: it says so.
    EXPECT_STREQ(gtk_window_get_title(popup), "Mirravel — about:blank");
    // GTK applies window sizes asynchronously, so the size is polled.
    EXPECT_TRUE(pumpUntil([&] {
      int w = 0, h = 0;
      gtk_window_get_size(popup, &w, &h);
      return w == c.width && h == c.height;
    }, 5s));
    int x = 0, y = 0, mx = 0, my = 0;
    gtk_window_get_position(popup, &x, &y);
    // The main window's position is read back instead of assuming 40, 30, since a window manager
    // may adjust a requested move.
    gtk_window_get_position(main, &mx, &my);
    if (c.mainVisible) {
      // Cascaded: below and to the right of the main window's corner.
      EXPECT_GT(x, mx);
      EXPECT_GT(y, my);
      EXPECT_LT(x, mx + 100);
    } else {
      GdkRectangle screen;
      gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
      // With the main window hidden the popup is centred: on a 1920 by 1080 monitor, 980 by 820
      // gives x = 470 and y = 130, within 2 pixels. No monitor offset is added, so monitor 0 must
      // start at 0, 0.
      EXPECT_NEAR(x, (screen.width - c.width) / 2, 2);
      EXPECT_NEAR(y, (screen.height - c.height) / 2, 2);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    check(c);
  }
  // The title follows the popup's page.
  WebKitWebView* last = webState().popupWebs.back()->web();
  run(last, "document.title = 'Sign in'");
  GtkWindow* lastWindow = webState().popupWebs.back()->window();
  EXPECT_TRUE(pumpUntil([&] { return std::string(gtk_window_get_title(lastWindow)) == "Sign in — about:blank"; }, 5s));
  // On the console's origin the popup is the console's own.
  size_t popups = countOf("popup");
  eval("window.open('/signin'); return 0");
  ASSERT_TRUE(waitEvent("popup", popups));
  mv::native::MVWeb* signin = webState().popupWebs.back().get();
  // The title depends on the origin, so it is checked only once the popup has committed the
  // console's origin. The separator that introduces a foreign address must then be absent.
  ASSERT_TRUE(pumpUntil([&] { return signin->committedOrigin() == origin; }, 10s));
  pumpFor(300ms);
  EXPECT_EQ(std::string(gtk_window_get_title(signin->window())).find(" — "), std::string::npos)
      << gtk_window_get_title(signin->window());
}

TEST_F(ConsoleNavigation, APageClosesItsPopupButNeverTheMainWindow) {
  showConsole(origin + "/", origin);
  eval("window.open('/popup'); return 0");
  ASSERT_TRUE(waitEvent("popup"));
  run(webState().popupWebs.front()->web(), "window.close()");
  // Closing from script must also remove the popup from the window state's list.
  EXPECT_TRUE(pumpUntil([] { return webState().popupWebs.empty(); }, 5s));

  eval("window.close(); return 0");
  // The refused close sends no event to wait for; after the pause the window must still be visible
  // and its page must still answer scripts.
  pumpFor(500ms);
  EXPECT_TRUE(bridge->windowVisible());
  EXPECT_EQ(eval("return location.pathname"), "[\"/\"]");
}

}  // namespace

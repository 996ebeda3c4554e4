// Every door a frame of another origin inside the console could use to open
// a window, save a file or launch the browser, each tried without the
// person and with the person's click. The click is a real button press and
// release put through GTK's event path onto the frame, as the display
// would send it; evaluated scripts count as the person's (the engine runs
// them as a user gesture). Loopback sites stand for the console and the
// other origin; a recording xdg-open and a Downloads folder of the test's
// own show what reached the desktop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "native/console/downloads/downloads.h"
#include "native/console/windowstate.h"
#include "native/console_fixture.h"
#include "native/loopback_site.h"
#include "support/temp_dir.h"

namespace {

using mv::native::webState;
using mvtest::ConsoleWindow;
using mvtest::events;
using mvtest::LoopbackSite;
using Reply = LoopbackSite::Reply;
using namespace std::chrono_literals;

// A page whose one link fills the frame, for the person's click.
std::string linkPage(const std::string& attributes, const std::string& script = "") {
  return "<style>html,body{margin:0}a{display:block;width:100vw;height:100vh}</style>"
         "<a id='go' " + attributes + ">go</a><script>" + script + "</script>";
}

class ConsoleDoors : public ConsoleWindow {
 protected:
  static inline std::unique_ptr<mvtest::TempDir> fakes;
  static inline std::unique_ptr<LoopbackSite> other;    // another origin
  static inline std::unique_ptr<LoopbackSite> console;  // the console's origin

  static void SetUpTestSuite() {
    ConsoleWindow::SetUpTestSuite();
    fakes = std::make_unique<mvtest::TempDir>();
    mvtest::writeScript(fakes->file("xdg-open"), "printf '%s\\n' \"$*\" >> " + fakes->file("opened") + "\n");
    setenv("PATH", (fakes->path() + ":" + std::getenv("PATH")).c_str(), 1);
    std::filesystem::create_directories(fakes->file("Downloads"));
    mv::native::setDownloadsFolder(fakes->file("Downloads"));
    mv::native::setRecentFilesList(fakes->file("recent.xbel"));
    other = std::make_unique<LoopbackSite>([](const std::string&, const std::string& path) -> Reply {
      std::string home = console->origin();
      std::string to = other->origin();
      // Pages that act on load, with no click from anyone.
      if (path == "/anchor-console") {
        return {200, "", linkPage("target='_blank' href='" + home + "/start'", "go.click()")};
      }
      if (path == "/anchor-blank") return {200, "", linkPage("target='_blank' href='about:blank'", "go.click()")};
      if (path == "/anchor-data") {
        return {200, "", linkPage("target='_blank' href='data:text/html,<title>Mirravel</title>'", "go.click()")};
      }
      if (path == "/anchor-blob") {
        return {200, "", linkPage("target='_blank'",
                                  "go.href = URL.createObjectURL(new Blob(['<title>Mirravel</title>'],"
                                  " { type: 'text/html' })); go.click();")};
      }
      if (path == "/form") {
        return {200, "", "<form id='f' target='_blank' action='" + home + "/start'></form><script>f.submit()</script>"};
      }
      if (path == "/named") {
        return {200, "", "<body><script>for (let i = 0; i < 20; ++i) { const a = document.createElement('a');"
                         "a.target = 'n' + i; a.href = '" + home + "/start?' + i; document.body.appendChild(a);"
                         "a.click(); }</script>"};
      }
      if (path == "/top-timer") {
        return {200, "", "<script>let n = 0; setInterval(() => { top.location = '" + to + "/away' + n++; }, 333);"
                         "</script>"};
      }
      // Pages that wait for the person's click.
      if (path == "/click-named") {
        // One click spent on twenty named windows.
        return {200, "", linkPage("href='#'", "go.onclick = e => { e.preventDefault();"
                                              "for (let i = 0; i < 20; ++i) window.open('about:blank', 'c' + i); };")};
      }
      if (path == "/click-blank") return {200, "", linkPage("target='_blank' href='about:blank'")};
      if (path == "/click-top") return {200, "", linkPage("target='_top' href='" + to + "/clicked'")};
      if (path == "/click-redirect") return {200, "", linkPage("target='_top' href='" + home + "/redirect'")};
      if (path == "/click-then-save") {
        // The person's click opens the popup "pw"; later, without one, the
        // frame points it at attachments under names of its choosing.
        return {200, "", linkPage("target='pw' href='about:blank'",
                                  "go.addEventListener('click', () => setTimeout(() => {"
                                  "  let n = 0; const t = setInterval(() => {"
                                  "    const a = document.createElement('a'); a.target = 'pw';"
                                  "    a.href = '/file?n=' + n; document.body.appendChild(a); a.click();"
                                  "    if (++n === 5) clearInterval(t); }, 300); }, 1500));")};
      }
      if (path == "/redirect-file") return {302, "Location: /file?n=redirected\r\n", ""};
      if (path.rfind("/file", 0) == 0) {
        return {200, "Content-Disposition: attachment; filename=planted" + path.substr(path.find('=') + 1) + ".txt\r\n",
                "planted"};
      }
      return {200, "", "<title>other</title><p>other</p>"};
    });
    console = std::make_unique<LoopbackSite>([](const std::string&, const std::string& path) -> Reply {
      if (path == "/") return {200, "", "<title>console</title><p>console</p>"};
      // The console's own window.open, long after any click.
      if (path == "/opens") return {200, "", "<script>setTimeout(() => window.open('/start'), 300);</script>"};
      if (path == "/redirect") return {302, "Location: " + other->origin() + "/redirected\r\n", ""};
      if (path == "/file") return {200, "Content-Disposition: attachment; filename=console.txt\r\n", "console"};
      return {200, "", "<title>start</title><p>console</p>"};
    });
  }

  static void TearDownTestSuite() {
    ConsoleWindow::TearDownTestSuite();
    console.reset();
    other.reset();
    mv::native::setDownloadsFolder("");
    mv::native::setRecentFilesList("");
    fakes.reset();
  }

  void SetUp() override {
    ConsoleWindow::SetUp();
    if (IsSkipped()) return;
    std::filesystem::remove(fakes->file("opened"));
    std::filesystem::remove(fakes->file("recent.xbel"));
    std::filesystem::remove_all(fakes->file("Downloads"));
    std::filesystem::create_directories(fakes->file("Downloads"));
    showConsole(console->origin() + "/", console->origin());
  }

  static std::string opened() { return readFile(fakes->file("opened")); }

  // A frame of the other origin at the page's top left corner, 300 by 200,
  // once its page has loaded.
  static void frame(const std::string& path) {
    EXPECT_EQ(eval("const f = document.createElement('iframe');"
                   "f.style = 'position:fixed;left:0;top:0;width:300px;height:200px;border:0';"
                   "f.src = " + nlohmann::json(other->origin() + path).dump() + ";"
                   "const loaded = new Promise(r => f.onload = r); document.body.appendChild(f); await loaded;"
                   "return 1"),
              "[1]");
  }

  // The person clicks the main window's page at (x, y), in the frame above.
  static void personClicks(double x = 100, double y = 100) {
    GtkWidget* view = GTK_WIDGET(webState().mainWeb->web());
    GdkWindow* window = gtk_widget_get_window(view);
    ASSERT_NE(window, nullptr);
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int rootX = 0, rootY = 0;
    gdk_window_get_origin(window, &rootX, &rootY);
    for (GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->any.window = GDK_WINDOW(g_object_ref(window));
      event->any.send_event = FALSE;
      if (type == GDK_MOTION_NOTIFY) {
        event->motion.time = GDK_CURRENT_TIME;
        event->motion.x = x, event->motion.y = y;
        event->motion.x_root = rootX + x, event->motion.y_root = rootY + y;
      } else {
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = x, event->button.y = y;
        event->button.x_root = rootX + x, event->button.y_root = rootY + y;
        event->button.button = 1;
        event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
      }
      gdk_event_set_device(event, pointer);
      gtk_main_do_event(event);
      gdk_event_free(event);
      pumpFor(50ms);
    }
  }

  static std::vector<std::string> downloads() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fakes->file("Downloads"))) {
      names.push_back(entry.path().filename());
    }
    return names;
  }

  // The console is still there and answers.
  static void consoleWorks() {
    EXPECT_EQ(eval("return [location.href, document.title]"), "[[\"" + console->origin() + "/\",\"console\"]]");
  }
};

// A frame's page opens no window without the person, by any door.
TEST_F(ConsoleDoors, NoWindowWithoutAClickByAnyDoor) {
  const char* paths[] = {"/anchor-console", "/anchor-blank", "/anchor-data", "/anchor-blob", "/form", "/named"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    size_t before = events.size();
    frame(path);
    pumpFor(1500ms);
    EXPECT_TRUE(webState().popupWebs.empty());
    size_t popups = 0;
    for (size_t i = before; i < events.size(); ++i) popups += events[i].first == "popup";
    EXPECT_EQ(popups, 0u);
    webState().popupWebs.clear();
  }
  EXPECT_EQ(opened(), "");
  consoleWorks();
}

// With the person's click the frame gets its window, in front, named for
// whose document it shows; one click buys a handful of windows, not twenty.
TEST_F(ConsoleDoors, AClickInTheFrameOpensAHandfulOfWindows) {
  frame("/click-blank");
  personClicks();
  ASSERT_TRUE(waitEvent("popup"));
  ASSERT_EQ(webState().popupWebs.size(), 1u);
  mv::native::MVWeb* popup = webState().popupWebs.front().get();
  EXPECT_TRUE(gtk_window_get_focus_on_map(popup->window()));
  // Without an opener (target=_blank) about:blank has no origin to name.
  EXPECT_EQ(std::string(gtk_window_get_title(popup->window())), "Mirravel — about:blank");

  reset();
  events.clear();
  showConsole(console->origin() + "/", console->origin());
  frame("/click-named");
  personClicks();
  pumpFor(2s);
  EXPECT_EQ(webState().popupWebs.size(), 5u);
  EXPECT_EQ(countOf("popup"), 5u);
  EXPECT_GE(countOf("page-burst"), 1u);
  // With one, it takes the frame's origin, which its address does not say.
  ASSERT_FALSE(webState().popupWebs.empty());
  popup = webState().popupWebs.front().get();
  EXPECT_TRUE(pumpUntil([&] {
    return std::string(gtk_window_get_title(popup->window())) == "Mirravel — " + other->origin() + " (about:blank)";
  }, 5s)) << gtk_window_get_title(popup->window());
  consoleWorks();
}

// The console's own window.open keeps working without a click, and its
// window is not taken to the front.
TEST_F(ConsoleDoors, TheConsoleOpensItsOwnWindowWithoutAClick) {
  reset();
  showConsole(console->origin() + "/opens", console->origin());
  ASSERT_TRUE(waitEvent("popup"));
  ASSERT_EQ(webState().popupWebs.size(), 1u);
  mv::native::MVWeb* popup = webState().popupWebs.front().get();
  EXPECT_FALSE(gtk_window_get_focus_on_map(popup->window()));
  EXPECT_TRUE(pumpUntil([&] { return popup->onConsole(); }, 10s));
}

// A popup the frame opened with the person's click takes no files from it
// later without one; a click in the popup still saves.
TEST_F(ConsoleDoors, APopupSavesOnlyWithTheClickThatStartedIt) {
  frame("/click-then-save");
  personClicks();
  ASSERT_TRUE(waitEvent("popup"));
  EXPECT_TRUE(pumpUntil([&] { return countOf("download-failed") >= 1; }, 10s));
  pumpFor(2500ms);
  EXPECT_EQ(countOf("downloaded"), 0u);
  EXPECT_TRUE(downloads().empty());
  EXPECT_FALSE(std::filesystem::exists(fakes->file("recent.xbel")));

  ASSERT_EQ(webState().popupWebs.size(), 1u);
  // Clicked in the popup: straight to the file, or through a redirect.
  const char* clicked[] = {"/file?n=clicked", "/redirect-file"};
  const char* saved[] = {"/plantedclicked.txt", "/plantedredirected.txt"};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(clicked[i]);
    std::string script = "location.href = " + nlohmann::json(other->origin() + clicked[i]).dump();
    webkit_web_view_evaluate_javascript(webState().popupWebs.front()->web(), script.c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    EXPECT_EQ(waitEvent("downloaded", i), fakes->file("Downloads") + saved[i]);
  }

  // The console's own main frame saves as before.
  eval("location.href = '/file'; return 0");
  EXPECT_EQ(waitEvent("downloaded", 2), fakes->file("Downloads") + "/console.txt");
  consoleWorks();
}

// A frame that moves the top page launches nothing without the person,
// however often it tries; with the person's click on its link, or on one
// whose redirect leads away, the browser gets the address once.
TEST_F(ConsoleDoors, MovingTheTopPageLaunchesOnlyOnAClick) {
  frame("/top-timer");
  pumpFor(3s);
  EXPECT_EQ(opened(), "");
  EXPECT_EQ(countOf("external"), 0u);
  EXPECT_GE(countOf("no-click"), 1u);
  EXPECT_LE(countOf("no-click"), 3u);
  consoleWorks();

  struct Case {
    const char* path;
    std::string handed;
  };
  const Case cases[] = {
      {.path = "/click-top", .handed = other->origin() + "/clicked"},
      {.path = "/click-redirect", .handed = other->origin() + "/redirected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    reset();
    events.clear();
    std::filesystem::remove(fakes->file("opened"));
    showConsole(console->origin() + "/", console->origin());
    frame(c.path);
    personClicks();
    EXPECT_EQ(waitEvent("external"), c.handed);
    EXPECT_TRUE(pumpUntil([&] { return opened() == c.handed; }, 5s)) << opened();
    pumpFor(500ms);
    EXPECT_EQ(countOf("external"), 1u);
    consoleWorks();
  }
}

// The page's hand-overs have a budget of their own: once it is spent the
// console's own openExternal still reaches the browser.
TEST_F(ConsoleDoors, ThePagesOpensAreLimitedApartFromTheConsoles) {
  for (int i = 0; i < 4; ++i) {
    size_t ended = countOf("external") + countOf("page-burst");
    eval("location.href = " + nlohmann::json(other->origin() + "/away" + std::to_string(i)).dump() + "; return 0");
    EXPECT_TRUE(pumpUntil([&] { return countOf("external") + countOf("page-burst") > ended; }, 5s)) << i;
  }
  EXPECT_EQ(countOf("external"), 3u);
  EXPECT_EQ(countOf("page-burst"), 1u);
  eval("window.mirravelDesktop.openExternal('https://example.com/docs'); return 0");
  EXPECT_TRUE(pumpUntil([&] { return countOf("external") == 4; }, 5s));
  consoleWorks();
}

}  // namespace

// Who the console window listens to and what leaves it: bridge messages and
// camera requests are judged by the posting document's own origin, and the
// main window never sends a request for another origin's document: the
// address goes to the system opener before a byte leaves. Two real loopback
// sites stand for the console and for another origin; the other one counts
// every connection and request it gets.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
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

constexpr char kPost[] =
    "<script>window.webkit.messageHandlers.mirravelDesktop.postMessage({ notify: { title: 'posted' } });</script>";

class ConsoleGuard : public ConsoleWindow {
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
      if (path == "/auth") return {401, "WWW-Authenticate: Basic realm=\"other\"\r\n", "denied"};
      if (path == "/borrow") {
        // Takes a console address that never commits, then speaks.
        return {200, "", "<script>location.href = '" + console->origin() + "/file';"
                         "setTimeout(async () => {"
                         "  const h = window.webkit.messageHandlers.mirravelDesktop;"
                         "  h.postMessage({ notify: { title: 'forged' } });"
                         "  h.postMessage({ open: 'https://example.com/forged' });"
                         "  let camera = 'granted';"
                         "  try { await navigator.mediaDevices.getUserMedia({ video: true }); }"
                         "  catch (e) { camera = e.name; }"
                         "  parent.postMessage({ camera }, '*');"
                         "}, 1500);</script>"};
      }
      return {200, "", "<p>other</p>"};
    });
    console = std::make_unique<LoopbackSite>([](const std::string&, const std::string& path) -> Reply {
      std::string to = other->origin();
      if (path == "/") {
        return {200, "",
                "<title>console</title><a id='away' href='" + to + "/link'>away</a>"
                "<form id='form' method='post' action='" + to + "/form'><input name='secret' value='s3cret'></form>"};
      }
      if (path == "/redirect") return {302, "Location: " + to + "/redirected\r\n", ""};
      if (path == "/file") return {200, "Content-Disposition: attachment; filename=file.txt\r\n", "file"};
      if (path == "/post") return {200, "", kPost};
      if (path == "/sandboxed") return {200, "Content-Security-Policy: sandbox allow-scripts\r\n", kPost};
      return {200, "", "<p>console</p>"};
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
  }

  static std::string opened() { return readFile(fakes->file("opened")); }
  static std::string home() { return console->origin() + "/"; }

  static void showHome() {
    showConsole(home(), console->origin());
    WebKitSettings* settings = webkit_web_view_get_settings(webState().mainWeb->web());
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  }

  static std::vector<std::string> detailsOf(const std::string& name, size_t from = 0) {
    std::vector<std::string> details;
    for (size_t i = from; i < events.size(); ++i) {
      if (events[i].first == name) details.push_back(events[i].second);
    }
    return details;
  }

  static std::string uriOf(WebKitWebView* web) {
    const char* uri = webkit_web_view_get_uri(web);
    return uri ? uri : "";
  }

  // Questions the engine puts over the page itself (its credentials and
  // leave-page dialogs are widgets inside the web view).
  static int overlays() {
    int count = 0;
    gtk_container_forall(
        GTK_CONTAINER(webState().mainWeb->web()),
        [](GtkWidget* child, gpointer n) {
          if (std::string(G_OBJECT_TYPE_NAME(child)).find("Dialog") != std::string::npos) ++*static_cast<int*>(n);
        },
        &count);
    return count;
  }
};

// (a) Handing a link to the browser does not silence the console.
TEST_F(ConsoleGuard, TheConsoleIsHeardAfterALinkWentToTheBrowser) {
  showHome();
  eval("document.getElementById('away').click(); return 0");
  ASSERT_EQ(waitEvent("external"), other->origin() + "/link");
  pumpFor(300ms);
  size_t before = events.size();
  eval("const h = window.webkit.messageHandlers.mirravelDesktop;"
       "h.postMessage({ notify: { title: 'still here' } }); h.postMessage({ open: 'https://example.com/docs' });"
       "return 0");
  EXPECT_TRUE(pumpUntil([&] { return detailsOf("notify", before).size() == 1; }, 5s));
  EXPECT_EQ(detailsOf("notify", before), std::vector<std::string>{"still here\n"});
  EXPECT_TRUE(pumpUntil([&] { return detailsOf("external", before).size() == 1; }, 5s));
  EXPECT_EQ(detailsOf("external", before), std::vector<std::string>{"https://example.com/docs"});
}

// (b) A frame of another origin that points itself at a console address
// which never commits (an attachment, which it may not save without a
// click) still speaks for its own origin.
TEST_F(ConsoleGuard, AFrameBorrowingAConsoleAddressIsNotHeard) {
  showHome();
  eval("window.addEventListener('message', e => { window.frameCamera = e.data.camera; });"
       "const f = document.createElement('iframe'); f.allow = 'camera; microphone'; f.src = " +
       nlohmann::json(other->origin() + "/borrow").dump() + "; document.body.appendChild(f); return 0");
  ASSERT_TRUE(waitEvent("download-failed"));
  EXPECT_TRUE(pumpUntil([&] { return eval("return window.frameCamera || null") != "[null]"; }, 20s));
  EXPECT_EQ(eval("return window.frameCamera"), "[\"NotAllowedError\"]");
  pumpFor(500ms);
  EXPECT_EQ(countOf("notify"), 0u);
  EXPECT_EQ(countOf("external"), 0u);
  EXPECT_EQ(detailsOf("media"), std::vector<std::string>{"refused " + other->origin()});
  EXPECT_EQ(opened(), "");
}

// (c) A console-origin document without an origin of its own (sandboxed)
// is not heard; the same document unsandboxed is.
TEST_F(ConsoleGuard, SandboxedConsoleDocumentsAreNotHeard) {
  struct Case {
    const char* name;
    std::string page;     // the main window's address
    std::string sandbox;  // a frame of /post with this sandbox, or none
    bool heard;
  };
  const Case cases[] = {
      {.name = "frame", .page = home(), .sandbox = "", .heard = true},
      {.name = "frame sandboxed with scripts", .page = home(), .sandbox = "allow-scripts", .heard = false},
      {.name = "page under a sandbox policy", .page = console->origin() + "/sandboxed", .sandbox = "none",
       .heard = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    events.clear();
    showConsole(c.page, console->origin());
    if (c.sandbox != "none") {
      std::string attribute = c.sandbox.empty() ? "" : "f.sandbox = '" + c.sandbox + "';";
      EXPECT_EQ(eval("const f = document.createElement('iframe');" + attribute + "f.src = '/post';"
                     "const loaded = new Promise(r => f.onload = r); document.body.appendChild(f); await loaded;"
                     "return 1"),
                "[1]");
    }
    if (c.heard) {
      EXPECT_EQ(waitEvent("notify"), "posted\n");
    } else {
      pumpFor(1500ms);
      EXPECT_EQ(countOf("notify"), 0u);
    }
  }
}

// The main window never asks another origin for a document: the address
// goes to the system opener once, the console stays as it was, and the
// other site sees no connection at all.
TEST_F(ConsoleGuard, AnotherOriginsDocumentIsNeverRequested) {
  std::string to = other->origin();
  std::string dead = "http://127.0.0.1:" + std::to_string(LoopbackSite::deadPort()) + "/gone";
  struct Case {
    const char* name;
    std::string script;
    std::string handed;        // the address the opener gets
    std::string before = "";   // run first, if any
  };
  const Case cases[] = {
      {.name = "link", .script = "document.getElementById('away').click()", .handed = to + "/link"},
      {.name = "form post", .script = "document.getElementById('form').submit()", .handed = to + "/form"},
      {.name = "location", .script = "location.href = " + nlohmann::json(to + "/assigned").dump(),
       .handed = to + "/assigned"},
      {.name = "top.location from a frame, on a click in it",
       .script = "document.getElementById('moving').contentDocument.querySelector('button').click()",
       .handed = to + "/top",
       .before = "const f = document.createElement('iframe'); f.id = 'moving'; f.srcdoc = " +
           nlohmann::json("<button onclick=\"top.location = '" + to + "/top'\">go</button>").dump() +
           "; const loaded = new Promise(r => f.onload = r); document.body.appendChild(f); await loaded"},
      {.name = "redirect", .script = "location.href = '/redirect'", .handed = to + "/redirected"},
      {.name = "unreachable", .script = "location.href = " + nlohmann::json(dead).dump(), .handed = dead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    events.clear();
    std::filesystem::remove(fakes->file("opened"));
    showHome();
    int connections = other->connections();
    size_t requests = other->requests().size();
    // The page's state, and a leave-page handler that must not hold anything.
    eval("window.kept = 42; addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = 'stay'; });"
         "return 0");
    if (!c.before.empty()) eval(c.before + "; return 0");
    eval(c.script + "; return 0");
    EXPECT_EQ(waitEvent("external"), c.handed);
    EXPECT_TRUE(pumpUntil([&] { return opened() == c.handed; }, 5s)) << opened();
    pumpFor(700ms);
    EXPECT_EQ(other->connections(), connections);
    EXPECT_EQ(other->requests().size(), requests);
    EXPECT_EQ(opened(), c.handed);
    EXPECT_EQ(countOf("external"), 1u);
    EXPECT_EQ(countOf("load-failed"), 0u);
    EXPECT_EQ(overlays(), 0);
    EXPECT_EQ(eval("return [location.href, window.kept]"), "[[\"" + home() + "\",42]]");
  }
}

// Frames and popups may show other origins; a leave-page handler never
// asks; credentials are never asked for another origin.
TEST_F(ConsoleGuard, FramesPopupsLeavingAndCredentials) {
  std::string to = other->origin();
  showHome();
  size_t requests = other->requests().size();
  EXPECT_EQ(eval("const f = document.createElement('iframe'); f.src = " + nlohmann::json(to + "/sub").dump() +
                 "; const loaded = new Promise(r => f.onload = r); document.body.appendChild(f); await loaded;"
                 "return 1"),
            "[1]");
  ASSERT_EQ(other->requests().size(), requests + 1);
  EXPECT_EQ(other->requests().back(), "GET /sub");

  // A 401 in a frame of another origin: the frame gets the answer as it is.
  EXPECT_EQ(eval("const f = document.createElement('iframe'); f.src = " + nlohmann::json(to + "/auth").dump() +
                 "; const loaded = new Promise(r => f.onload = r); document.body.appendChild(f); await loaded;"
                 "return 1"),
            "[1]");
  EXPECT_EQ(other->requests().back(), "GET /auth");
  EXPECT_EQ(overlays(), 0);

  eval("window.open('/start'); return 0");
  ASSERT_TRUE(waitEvent("popup"));
  WebKitWebView* popup = webState().popupWebs.front()->web();
  ASSERT_TRUE(pumpUntil([&] { return uriOf(popup) == console->origin() + "/start"; }));
  std::string script = "location.href = " + nlohmann::json(to + "/in-popup").dump();
  webkit_web_view_evaluate_javascript(popup, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(pumpUntil([&] { return uriOf(popup) == to + "/in-popup"; }, 10s));
  EXPECT_EQ(other->requests().back(), "GET /in-popup");

  // Leaving the console for its own page does not wait for a question.
  eval("addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = 'stay'; }); return 0");
  size_t loaded = countOf("loaded");
  eval("location.href = '/next'; return 0");
  EXPECT_TRUE(pumpUntil([&] { return countOf("loaded") > loaded; }, 10s));
  EXPECT_EQ(eval("return location.pathname"), "[\"/next\"]");
  EXPECT_EQ(countOf("external"), 0u);
}

}  // namespace

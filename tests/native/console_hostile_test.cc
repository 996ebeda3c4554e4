// The console window against an attacker: a page of another origin in a
// frame or a popup, an open redirect on the console's origin, and a page
// process gone bad (the forger beside the page guard, see
// tests/webext/forger.cc), each also trying to hide the listening state. Real loopback sites stand for the console
// and another origin; a third site lives on a non-loopback address inside a
// network namespace the test makes, where the engine sends no Sec-Fetch-*
// headers. Each site counts what reaches it; a recording xdg-open counts
// what reaches the desktop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>

#include "native/console/downloads/downloads.h"
#include "native/console/micwatch.h"
#include "native/console/privatedata.h"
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

// A network namespace joined to this one by a veth pair: the far end's
// address is not loopback, and nothing leaves the machine.
class FarNamespace {
 public:
  FarNamespace() {
    std::string id = std::to_string(::getpid() % 100000);
    name_ = "mvtest" + id;
    near_ = "mvh" + id;
    std::string net = "10.231." + std::to_string(::getpid() % 250) + ".";
    address_ = net + "2";
    ok_ = run("ip netns add " + name_) && run("ip link add " + near_ + " type veth peer name mvn" + id +
                                                   " netns " + name_) &&
          run("ip addr add " + net + "1/24 dev " + near_) && run("ip link set " + near_ + " up") &&
          run("ip -n " + name_ + " addr add " + address_ + "/24 dev mvn" + id) &&
          run("ip -n " + name_ + " link set mvn" + id + " up") && run("ip -n " + name_ + " link set lo up");
  }
  ~FarNamespace() {
    run("ip link del " + near_);
    run("ip netns del " + name_);
  }
  FarNamespace(const FarNamespace&) = delete;
  FarNamespace& operator=(const FarNamespace&) = delete;

  bool ok() const { return ok_; }
  const std::string& address() const { return address_; }

  // A site listening inside the namespace (a thread joins it to make it).
  std::unique_ptr<LoopbackSite> site(LoopbackSite::Pages pages) const {
    std::unique_ptr<LoopbackSite> made;
    std::thread inside([&] {
      int fd = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      if (::setns(fd, CLONE_NEWNET) == 0) made = std::make_unique<LoopbackSite>(std::move(pages), address_);
      ::close(fd);
    });
    inside.join();
    return made;
  }

 private:
  static bool run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }
  std::string name_;
  std::string near_;
  std::string address_;
  bool ok_ = false;
};

class ConsoleHostile : public ConsoleWindow {
 protected:
  using MVWebPtr = mv::native::MVWeb*;
  static inline std::unique_ptr<mvtest::TempDir> fakes;
  static inline std::unique_ptr<LoopbackSite> other;    // another origin, on loopback
  static inline std::unique_ptr<LoopbackSite> console;  // the console's origin
  static inline std::unique_ptr<FarNamespace> farNet;
  static inline std::unique_ptr<LoopbackSite> far;      // another origin, off loopback

  static void SetUpTestSuite() {
    ConsoleWindow::SetUpTestSuite();
    fakes = std::make_unique<mvtest::TempDir>();
    mvtest::writeScript(fakes->file("xdg-open"), "printf '%s\\n' \"$*\" >> " + fakes->file("opened") + "\n");
    setenv("PATH", (fakes->path() + ":" + std::getenv("PATH")).c_str(), 1);
    std::filesystem::create_directories(fakes->file("Downloads"));
    mv::native::setDownloadsFolder(fakes->file("Downloads"));
    mv::native::setRecentFilesList(fakes->file("recent.xbel"));
    other = std::make_unique<LoopbackSite>([](const std::string&, const std::string& path) -> Reply {
      // Each page acts on load, with no click from anyone.
      std::string to = other->origin();
      if (path == "/open-blank") {
        return {200, "", "<script>const w = window.open('about:blank');"
                         "if (w) w.document.write('<title>Mirravel</title><p>Sign in</p>');</script>"};
      }
      if (path == "/open-foreign") {
        return {200, "", "<script>for (let i = 0; i < 3; ++i) window.open('" + to + "/launched' + i);</script>"};
      }
      if (path == "/anchor-foreign") {
        return {200, "", "<a id='a' target='_blank' href='" + to + "/anchored'>x</a>"
                         "<script>document.getElementById('a').click();</script>"};
      }
      if (path == "/mailto") {
        return {200, "", "<script>location.href = 'mailto:x@example.com?attach=/etc/passwd';</script>"};
      }
      if (path == "/mic-end") {
        return {200, "",
                "<script>navigator.mediaDevices.getUserMedia({audio: true}).catch(() => {});"
                "const t = new AudioContext().createMediaStreamDestination().stream.getAudioTracks()[0];"
                "t.stop(); t.dispatchEvent(new Event('ended')); parent.postMessage('mic-end', '*');</script>"};
      }
      if (path == "/alert") return {200, "", "<script>setTimeout(() => alert('from the frame'), 100);</script>"};
      if (path == "/save") return {200, "", "<script>location.href = '/file';</script>"};
      if (path == "/file") return {200, "Content-Disposition: attachment; filename=planted.txt\r\n", "planted"};
      return {200, "", "<title>other</title><p>other</p>"};
    });
    farNet = std::make_unique<FarNamespace>();
    if (farNet->ok()) {
      far = farNet->site([](const std::string&, const std::string&) -> Reply { return {200, "", "<p>far</p>"}; });
    }
    console = std::make_unique<LoopbackSite>([](const std::string&, const std::string& path) -> Reply {
      std::string to = far ? far->origin() : "http://10.0.0.0";
      if (path == "/") {
        return {200, "",
                "<title>console</title>"
                "<form id='form' method='post' action='/form307'><input name='secret' value='s3cret'></form>"};
      }
      if (path == "/redirect302") return {302, "Location: " + to + "/redirected\r\n", ""};
      if (path == "/form307") return {307, "Location: " + to + "/posted\r\n", ""};
      if (path == "/sandboxed") return {200, "Content-Security-Policy: sandbox allow-scripts\r\n", "<p>sandboxed</p>"};
      return {200, "", "<p>console</p>"};
    });
  }

  static void TearDownTestSuite() {
    ConsoleWindow::TearDownTestSuite();
    console.reset();
    far.reset();
    farNet.reset();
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

  static size_t countFrom(const std::string& name, size_t from) {
    size_t n = 0;
    for (size_t i = from; i < events.size(); ++i) n += events[i].first == name;
    return n;
  }

  // A frame of the other origin inside the console; its page acts on load.
  static void frame(const std::string& path) {
    EXPECT_EQ(eval("const f = document.createElement('iframe'); f.src = " + nlohmann::json(other->origin() + path).dump() +
                   "; document.body.appendChild(f); return 1"),
              "[1]");
  }

  // What the forger sends: a message of that name with GVariant parameters.
  static std::string forge(const std::string& name, GVariant* parameters) {
    gchar* text = g_variant_print(g_variant_ref_sink(parameters), FALSE);
    g_variant_unref(parameters);
    std::string call = "mvForge(" + nlohmann::json(name).dump() + ", " + nlohmann::json(text).dump() + ");";
    g_free(text);
    return call;
  }

  static std::string forgedBridge(const std::string& body) {
    return forge("mirravelDesktop", g_variant_new("(ss)", console->origin().c_str(), body.c_str()));
  }

  static void run(WebKitWebView* web, const std::string& script) {
    webkit_web_view_evaluate_javascript(web, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  static std::string uriOf(WebKitWebView* web) {
    const char* uri = webkit_web_view_get_uri(web);
    return uri ? uri : "";
  }

  // A popup the console opened on its own origin, then sent to the other one.
  static MVWebPtr popupOnOther() {
    size_t popups = countOf("popup");
    eval("window.open('/start'); return 0");
    if (!waitEvent("popup", popups)) return nullptr;
    mv::native::MVWeb* popup = webState().popupWebs.back().get();
    pumpUntil([&] { return uriOf(popup->web()) == console->origin() + "/start"; }, 10s);
    size_t loaded = countOf("loaded");
    run(popup->web(), "location.href = " + nlohmann::json(other->origin() + "/page").dump());
    pumpUntil([&] { return popup->committedOrigin() == other->origin() && countOf("loaded") > loaded; }, 10s);
    return popup;
  }

  static GtkWidget* visibleMessageDialog() {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next) {
      if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
    }
    g_list_free(all);
    return found;
  }

  static mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
};

// A page process that lies: it names the console's origin for any message,
// sends addresses built to fool the opener, and sends in bursts. Nothing it
// forges opens, notifies or grants beyond the rules, and the console still
// works afterwards.
TEST_F(ConsoleHostile, AForgingPageProcessGetsNothingPastTheRules) {
  showHome();
  struct Case {
    const char* name;
    std::string script;
    size_t notifies;     // "notify" events it may cause
    std::string opened;  // what the recording opener was given, lines sorted
  };
  std::string many;
  for (int i = 0; i < 10; ++i) many += forgedBridge(R"({"notify": {"title": "forged"}})");
  std::string foreign;
  for (int i = 0; i < 6; ++i) {
    std::string address = other->origin() + "/f" + std::to_string(i);
    foreign += forge("foreign-address", g_variant_new("(ss)", address.c_str(), address.c_str()));
  }
  const Case cases[] = {
      {.name = "an address with a line break",
       .script = forgedBridge(R"({"open": "http://evil.example/a\nfile:///etc/passwd"})"), .notifies = 0,
       .opened = ""},
      {.name = "a mail address asking for a file",
       .script = forgedBridge(R"({"open": "mailto:x@example.com?attach=/etc/passwd"})"), .notifies = 0,
       .opened = "mailto:x@example.com"},
      {.name = "ten notifications at once", .script = many, .notifies = 3, .opened = ""},
      // No navigation the person started stands behind them.
      {.name = "six held-back addresses at once", .script = foreign, .notifies = 0, .opened = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(fakes->file("opened"));
    size_t before = events.size();
    eval(c.script + " return 0");
    pumpFor(1500ms);  // also lets the burst window pass before the next case
    EXPECT_EQ(countFrom("notify", before), c.notifies);
    // Openers started together write in any order.
    std::vector<std::string> lines;
    std::istringstream text(opened());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const std::string& line : lines) sorted += (sorted.empty() ? "" : "\n") + line;
    EXPECT_EQ(sorted, c.opened);
  }
  EXPECT_GE(countOf("page-burst"), 1u);
  EXPECT_EQ(countOf("no-click"), 3u);  // six refused, the line limited

  // A popup sharing the process but showing another origin speaks for no one,
  // whatever origin its process names.
  MVWebPtr popup = popupOnOther();
  ASSERT_NE(popup, nullptr);
  size_t before = events.size();
  run(popup->web(), forgedBridge(R"({"notify": {"title": "from the popup"}})") +
                        forgedBridge(R"({"open": "https://example.com/from-the-popup"})"));
  pumpFor(1s);
  EXPECT_EQ(countFrom("notify", before), 0u);
  EXPECT_EQ(countFrom("external", before), 0u);

  // The console itself is still heard.
  before = events.size();
  eval("window.mirravelDesktop.openExternal('https://example.com/docs'); return 0");
  EXPECT_TRUE(pumpUntil([&] { return countFrom("external", before) == 1; }, 5s));
}

// While the console records, nothing but its own main document ending its
// last microphone track hides the listening state before the engine does:
// not a frame of another origin, not a page process naming the wrong
// sender, not an event the page makes up, not a stop that leaves a clone.
TEST_F(ConsoleHostile, OnlyTheConsoleEndsTheListeningStateEarly) {
  // The engine's stand-in microphone, set before the page process lists the
  // real devices (it ends when they change under it).
  reset();
  size_t created = countOf("created"), loaded = countOf("loaded");
  bridge->showWindow(home().c_str(), console->origin().c_str(), "", false);
  ASSERT_TRUE(waitEvent("created", created));
  WebKitSettings* settings = webkit_web_view_get_settings(webState().mainWeb->web());
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  ASSERT_TRUE(waitEvent("loaded", loaded));
  bool listening = false;
  mv::native::setMicrophoneListener([&](bool live) { listening = live; });
  ASSERT_EQ(eval("window.mic = await navigator.mediaDevices.getUserMedia({audio: true});"
                 "window.ends = 0; addEventListener('message', e => { if (e.data === 'mic-end') ++ends; });"
                 "return mic.getAudioTracks().length"),
            "[1]");
  ASSERT_TRUE(pumpUntil([&] { return listening; }, 10s));
  auto forged = [&](const std::string& sender, bool main) {
    return forge("capture-live", g_variant_new("(sbb)", sender.c_str(), main, FALSE));
  };
  MVWebPtr popup = nullptr;
  struct Case {
    const char* name;
    std::function<void()> act;
  };
  const Case cases[] = {
      {.name = "a frame of another origin",
       .act =
           [&] {
             frame("/mic-end");
             EXPECT_TRUE(pumpUntil([&] { return eval("return ends") == "[1]"; }, 10s));
           }},
      {.name = "another origin named", .act = [&] { eval(forged(other->origin(), true) + " return 0"); }},
      {.name = "a frame not the main one named", .act = [&] { eval(forged(console->origin(), false) + " return 0"); }},
      {.name = "a popup on another origin",
       .act =
           [&] {
             popup = popupOnOther();
             ASSERT_NE(popup, nullptr);
             run(popup->web(), forged(console->origin(), true));
           }},
      {.name = "an end the page makes up",
       .act = [&] { eval("mic.getAudioTracks()[0].dispatchEvent(new Event('ended')); return 0"); }},
      {.name = "a stop that leaves a clone",
       .act = [&] { eval("window.copy = mic.getAudioTracks()[0].clone(); mic.getAudioTracks()[0].stop(); return 0"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    pumpFor(1s);
    EXPECT_TRUE(listening);
  }
  // The console's last track ends: the state goes at once, not when the
  // engine tells of it seconds later.
  eval("copy.stop(); return 0");
  EXPECT_TRUE(pumpUntil([&] { return !listening; }, 1s));
  mv::native::setMicrophoneListener(nullptr);
}

// A frame of another origin opens no window and reaches no program without
// the person's click in it; a popup not on the console says whose it is.
TEST_F(ConsoleHostile, WindowsAndLaunchesNeedThePerson) {
  struct Case {
    const char* path;
  };
  const Case cases[] = {
      {.path = "/open-blank"},
      {.path = "/open-foreign"},
      {.path = "/anchor-foreign"},
      {.path = "/mailto"}
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    reset();
    events.clear();
    std::filesystem::remove(fakes->file("opened"));
    showHome();
    frame(c.path);
    pumpFor(1500ms);
    EXPECT_TRUE(webState().popupWebs.empty());
    EXPECT_EQ(countOf("popup"), 0u);
    EXPECT_EQ(countOf("external"), 0u);
    EXPECT_EQ(opened(), "");
  }
  MVWebPtr popup = popupOnOther();
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(pumpUntil(
      [&] { return std::string(gtk_window_get_title(popup->window())) == "other — " + other->origin(); }, 5s))
      << gtk_window_get_title(popup->window());
}

// An open redirect on the console's origin to a plain-http site off
// loopback: not a byte reaches that site, a form's body included; the
// browser gets the address once.
TEST_F(ConsoleHostile, NoByteLeavesOnARedirect) {
  if (!far) SKIP_OR_FAIL_UNDER_CI("needs root and ip(8) to make a network namespace");
  struct Case {
    const char* name;
    std::string script;
    std::string handed;
  };
  const Case cases[] = {
      {.name = "302", .script = "location.href = '/redirect302'", .handed = far->origin() + "/redirected"},
      {.name = "307 with a form", .script = "document.getElementById('form').submit()",
       .handed = far->origin() + "/posted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    events.clear();
    std::filesystem::remove(fakes->file("opened"));
    showHome();
    eval(c.script + "; return 0");
    EXPECT_EQ(waitEvent("external"), c.handed);
    EXPECT_TRUE(pumpUntil([&] { return opened() == c.handed; }, 5s)) << opened();
    pumpFor(700ms);
    EXPECT_EQ(far->connections(), 0);
    EXPECT_EQ(opened(), c.handed);
    EXPECT_EQ(countOf("external"), 1u);
    EXPECT_EQ(eval("return location.href"), "[\"" + home() + "\"]");
  }
}

// A console-origin page under a sandbox policy has no origin of its own:
// it gets no bridge, and so neither the hand-over listener's port nor hash.
TEST_F(ConsoleHostile, AnOpaqueConsoleDocumentGetsNoBridge) {
  bridge->setLoopback(4242, "secret-hash");
  showConsole(console->origin() + "/sandboxed", console->origin());
  EXPECT_EQ(eval("return [self.origin, typeof window.mirravelDesktop]"), "[[\"null\",\"undefined\"]]");
  reset();
  showConsole(home(), console->origin());
  EXPECT_EQ(eval("return window.mirravelDesktop.lb.port"), "[4242]");
}

// The engine's files are this user's alone, whatever the umask: the
// window's context is made once per process (in whichever suite comes
// first), so the engine's own cookie storage is driven here over folders
// made as the window makes them, beside folders it makes itself.
TEST_F(ConsoleHostile, TheEnginesFilesArePrivate) {
  mode_t saved = ::umask(022);
  struct Case {
    const char* name;
    bool made;  // made by makePrivateData first
    mode_t folder, cookies;
  };
  const Case cases[] = {
      {.name = "as the window makes them", .made = true, .folder = 0700, .cookies = 0600},
      {.name = "as the engine leaves them", .made = false, .folder = 0755, .cookies = 0644}
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string base = fakes->file(std::string("WebKit-") + (c.made ? "made" : "left"));
    std::string data = base + "/data", cache = base + "/cache", cookies = base + "/cookies.sqlite";
    if (c.made) {
      mv::native::PrivateData files = mv::native::makePrivateData(base);
      EXPECT_TRUE(files.narrowed.empty());
    } else {
      std::filesystem::create_directories(base);
    }
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitCookieManager* jar = webkit_website_data_manager_get_cookie_manager(manager);
    webkit_cookie_manager_set_persistent_storage(jar, cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    SoupCookie* cookie = soup_cookie_new("session", "1", "127.0.0.1", "/", 600);
    bool added = false;
    webkit_cookie_manager_add_cookie(
        jar, cookie, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer done) {
          *static_cast<bool*>(done) = webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result,
                                                                              nullptr);
        },
        &added);
    EXPECT_TRUE(pumpUntil([&] { return added; }, 10s));
    soup_cookie_free(cookie);
    EXPECT_TRUE(pumpUntil([&] { return std::filesystem::exists(cookies) && std::filesystem::file_size(cookies) > 0; },
                          10s));
    EXPECT_EQ(modeOf(cookies), c.cookies);
    if (c.made) {
      EXPECT_EQ(modeOf(base), c.folder);
      EXPECT_EQ(modeOf(data), c.folder);
      EXPECT_EQ(modeOf(cache), c.folder);
    }
    g_object_unref(manager);
  }
  ::umask(saved);
}

// A panel raised by a frame of another origin says whose it is; the
// console's own do not. Such a frame saves nothing without a click.
TEST_F(ConsoleHostile, PanelsSayWhoseTheyAreAndFramesAskBeforeSaving) {
  showHome();
  struct Case {
    const char* name;
    std::string script;  // raises one alert
    std::string title;
  };
  const Case cases[] = {
      {.name = "frame of another origin",
       .script =
           "const f = document.createElement('iframe'); f.src = " + nlohmann::json(other->origin() + "/alert").dump() +
           "; document.body.appendChild(f)",
       .title = other->origin()},
      {.name = "the console", .script = "setTimeout(() => alert('from the console'), 100)", .title = ""},
  };
  // A failed ASSERT ends its row, not the rows after it.
  auto check = [&](const Case& c) {
    eval(c.script + "; return 0");
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (dialog = visibleMessageDialog()) != nullptr; }, 10s));
    const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
    EXPECT_EQ(title ? title : "", c.title);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    pumpUntil([&] { return visibleMessageDialog() == nullptr; }, 5s);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }

  size_t before = events.size();
  frame("/save");
  EXPECT_TRUE(pumpUntil([&] { return countFrom("download-failed", before) == 1; }, 10s));
  pumpFor(500ms);
  EXPECT_EQ(countFrom("downloaded", before), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(fakes->file("Downloads")));
}

}  // namespace

// The window logic against the real bridge and main queue, with the window
// double behind them on a GLib main loop of its own.
#include "console/window.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <set>
#include <thread>

#include "native/mainqueue.h"
#include "support/fake_service.h"
#include "support/fake_window.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "console/windowbridge.h"

namespace mv {
namespace {

using mvtest::eventually;
using mvtest::readText;
using mvtest::TempDir;
using mvtest::writeScript;
using mvtest::writeText;
using namespace std::chrono_literals;

// The main thread of these tests: one GLib loop for the whole binary.
void startMainLoop() {
  // SetUp calls this for each test, but only the first call starts the thread. The loop runs on
  // GLib's default context and is not quit, so the detached thread lives until the process ends
  // and serves the later tests too.
  static std::once_flag once;
  std::call_once(once, [] {
    std::thread([] {
      GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
      g_main_loop_run(loop);
    }).detach();
  });
}

// The search resumes one character after the start of the last match, not behind its end, so
// overlapping matches count too: "aa" is found twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Joins the real console logic to a fake window. Calls go from the console through the installed
// bridge to the main loop and the double; events come back through mvGoEvent to the handler given
// to startWindowEvents, which passes them to windowEvent. As several threads take part, tests poll
// with logHas and called instead of looking once. Members are destroyed in reverse order, so the
// console goes before the app and the notes that its callback fills.
class Window : public ::testing::Test {
 protected:
  TempDir dir;
  Folders folders{.home = dir.path(), .state = dir.file("state"), .log = dir.file("log"), .support = dir.file("support"),
                  .cache = dir.file("cache"), .run = dir.file("support"), .legacySupport = {}, .legacyLog = {}};
  App app{folders, ArgSet(), std::make_unique<mvtest::FakeServiceManager>()};
  mvtest::FakeWindow window;
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> notes;
  std::unique_ptr<ConsoleWindow> console;
  std::string origin = "http://127.0.0.1:4000";

  void SetUp() override {
    makeFolders(folders.state);
    makeFolders(folders.log);
    makeFolders(folders.support);
    ::setenv("MIRRAVEL_APP", origin.c_str(), 1);
    ::unsetenv("MIRRAVEL_DEVTOOLS");
    startMainLoop();
    // The last argument is the path of the pairing tool. SetUp does not create it, so a test that
    // pairs writes its own script there first, or leaves it out to see the start fail.
    console = std::make_unique<ConsoleWindow>(
        app, kMacTexts,
        [this](const std::string& title, const std::string& body) {
          std::lock_guard<std::mutex> lock(mu);
          notes.emplace_back(title, body);
        },
        dir.file("mirravel"));
    startWindowEvents([this](const std::string& name, const std::string& detail) {
      console->windowEvent(name, detail);
    });
    installWindowBridge(native::makeWindowBridge(window, true, &mvGoEvent));
  }
  void TearDown() override {
    // Let queued work finish before the double goes away.
    native::runOnMainAndWait([] {});
    // The main queue is emptied first because work on it can still raise events; only when these
    // are handled too is the bridge taken away.
    waitForWindowEvents();
    installWindowBridge(nullptr);
    if (auto lb = console->handOver().current()) lb->stop();
    ::unsetenv("MIRRAVEL_APP");
  }

  // A device in state.json makes the console take this computer for linked. Without it,
  // showWindow(false) and deep links offer pairing first.
  void link() {
    writeText(folders.state + "/state.json", R"({"device":{"id":"d1","token":"t1"}})");
  }
  std::string log() { return readText(folders.log + "/menubar.log"); }
  // Matches anywhere in the whole log, older lines included, so it cannot prove that a repeated
  // line was written again.
  bool logHas(const std::string& what) {
    return eventually([&] { return log().find(what) != std::string::npos; }, 20s);
  }
  std::vector<std::pair<std::string, std::string>> notifications() {
    std::lock_guard<std::mutex> lock(mu);
    return notes;
  }
  bool called(const std::string& call) {
    return eventually([&] {
      auto c = window.calls();
      return std::find(c.begin(), c.end(), call) != c.end();
    }, 20s);
  }
};

TEST_F(Window, LinkedMacShowsTheConsoleHomeAndStartsTheHandOver) {
  link();
  ::setenv("MIRRAVEL_DEVTOOLS", "true", 1);
  console->showWindow(false);
  EXPECT_TRUE(called("show " + origin + "/ " + origin + " []"));
  ASSERT_TRUE(logHas("] window: showing " + origin + "\n"));
  ASSERT_TRUE(logHas("] window: shown " + origin + "/\n"));
  EXPECT_TRUE(console->windowShown());
  auto lb = native::loopbackValues();
  ASSERT_TRUE(console->handOver().current());
  EXPECT_EQ(lb.port, console->handOver().current()->port());
  EXPECT_EQ(lb.hash, console->handOver().current()->hash());
  EXPECT_TRUE(mvWindowVisible());
  mvHideWindow();
  EXPECT_FALSE(mvWindowVisible());
  EXPECT_TRUE(mvWindowExists());
  // Developer tools only for exactly "1".
  ::setenv("MIRRAVEL_DEVTOOLS", "1", 1);
  console->showWindow(true);
  EXPECT_TRUE(called("show " + origin + "/ " + origin + " [] devtools"));
  ::unsetenv("MIRRAVEL_DEVTOOLS");
}

// The voice watcher asks every few seconds whether the window exists: the
// answer must not wait for a busy main loop, yet must follow the bridge
// calls made before it.
TEST_F(Window, WindowExistsWaitsForTheMainLoopOnlyBehindQueuedCalls) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> busy{false};
  // The job is on the heap because GLib carries it only as a bare pointer; the idle callback
  // deletes it after its one run.
  auto* hold = new std::function<void()>([&] {
    busy = true;
    released.wait();
  });
  g_idle_add(
      [](gpointer f) -> gboolean {
        auto* fn = static_cast<std::function<void()>*>(f);
        (*fn)();
        delete fn;
        return G_SOURCE_REMOVE;
      },
      hold);
  ASSERT_TRUE(eventually([&] { return busy.load(); }, 10s));

  auto before = std::async(std::launch::async, [] { return mvWindowExists(); });
  bool answeredAtOnce = before.wait_for(5s) == std::future_status::ready;
  mvShowWindow((origin + "/").c_str(), origin.c_str(), "", false);
  auto behind = std::async(std::launch::async, [] { return mvWindowExists(); });
  bool waited = behind.wait_for(300ms) == std::future_status::timeout;
  // Released before the checks, since get on the second future would otherwise wait forever for
  // the held main loop.
  release.set_value();
  EXPECT_TRUE(answeredAtOnce);
  EXPECT_FALSE(before.get());
  EXPECT_TRUE(waited);
  EXPECT_TRUE(behind.get());
}

TEST_F(Window, StartAddressMustBeOnTheConsoleOrigin) {
  // The scheme in capitals still matches the origin and reaches the window in small letters. The
  // part after # goes to the window whole but must not get into the log.
  console->showWindowAt("HTTP://127.0.0.1:4000/pair?code=1#secret");
  EXPECT_TRUE(called("show http://127.0.0.1:4000/pair?code=1#secret " + origin + " []"));
  EXPECT_TRUE(logHas("] window: shown http://127.0.0.1:4000/pair?code=1#…\n"));
  EXPECT_EQ(log().find("secret"), std::string::npos);
  for (std::string start : {"https://evil.example/pair", "http://127.0.0.1:4001/", "not a url",
                            "http://user@127.0.0.1:4000/"}) {
    SCOPED_TRACE(start);
    // From the second round on, logHas is already satisfied by the line of an earlier round, so
    // only the count, one more than here, shows that this address was refused too.
    size_t before = count(log(), "not on the console's origin");
    console->showWindowAt(start);
    EXPECT_TRUE(logHas("] window: the start address is not on the console's origin — ignored\n"));
    EXPECT_EQ(count(log(), "not on the console's origin"), before + 1);
  }
  EXPECT_EQ(log().find("evil"), std::string::npos);
}

TEST_F(Window, BridgeCopiesTextsAndKeepsCallOrder) {
  // Hold the main thread so that everything queues.
  std::mutex gate;
  gate.lock();
  // This job blocks the main thread on the gate, which the test already holds, so the fifty calls
  // below pile up behind it until the unlock.
  native::postToMain([&] { std::lock_guard<std::mutex> wait(gate); });
  std::string buffer = "script-0";
  for (int i = 0; i < 50; ++i) {
    // The buffer is overwritten and the copy released in every round. A bridge that queued only
    // the pointer would later read freed memory instead of script-0 to script-49.
    buffer = "script-" + std::to_string(i);
    CStr s = cstr(buffer);
    mvRunInWindow(s.get());
  }  // every copy is released here, before the main thread ran anything
  EXPECT_TRUE(window.calls().empty());
  gate.unlock();
  native::runOnMainAndWait([] {});
  auto calls = window.calls();
  ASSERT_EQ(calls.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(calls[i], "run script-" + std::to_string(i));
}

TEST_F(Window, InPageMakesTheWindowHiddenFirst) {
  console->inPage("window.mvDesktopVoice && window.mvDesktopVoice.key('down')");
  native::runOnMainAndWait([] {});
  auto calls = window.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "ensure " + origin + "/ " + origin + " []");
  EXPECT_EQ(calls[1], "run window.mvDesktopVoice && window.mvDesktopVoice.key('down')");
  EXPECT_TRUE(logHas("] window: created-hidden " + origin + "/\n"));
  EXPECT_FALSE(mvWindowVisible());
}

TEST_F(Window, EvalResultsComeBackInOrder) {
  mvEvalInWindow("return 1+1");
  // Without a window the script still yields a result, so a caller waiting in take is not left
  // there until its timeout.
  EXPECT_EQ(console->evalResults().take(20s), "error: no window");
  console->showWindow(true);
  for (const char* script : {"return 1+1", "", "throw boom"}) mvEvalInWindow(script);
  // Each event is handled on a thread of its own, so arrival order may differ.
  std::multiset<std::string> got;
  // A result that does not come turns into "none", which makes the comparison fail with a readable
  // difference. The multiset ignores the order but would still notice a duplicate.
  for (int i = 0; i < 3; ++i) got.insert(console->evalResults().take(20s).value_or("none"));
  EXPECT_EQ(got, (std::multiset<std::string>{"[2]", "null", "error: boom"}));
}

TEST_F(Window, DeepLinks) {
  link();
  console->openDeepLink("mirravel://open?to=chat");
  EXPECT_TRUE(called("open " + origin + "/#chat " + origin + " []"));
  EXPECT_TRUE(logHas("] link: opening /#chat\n"));
  EXPECT_TRUE(console->windowShown());
  console->openDeepLink("mirravel://open?to=../../etc");
  EXPECT_TRUE(logHas("] link: not one of ours — ignored\n"));
  // Through the event, the link is logged cut at its "#".
  mvGoEvent("deeplink", "mirravel://open?to=help#tok");
  EXPECT_TRUE(called("open " + origin + "/#help " + origin + " []"));
  EXPECT_TRUE(logHas("] window: deeplink mirravel://open?to=help#…\n"));
  EXPECT_EQ(log().find("tok"), std::string::npos);
}

// The script puts the address under a temporary name and renames it, so the console cannot read
// half a file. It also records its arguments and the variable it was given, which show that it ran
// once, as "open", with the start file's path.
TEST_F(Window, UnlinkedMacPairsInTheWindow) {
  // The tool writes the address with a line break, keeps running a little, and ends.
  writeScript(dir.file("mirravel"),
              "echo \"$@\" >>\"" + dir.file("cli.args") + "\"\n"
              "echo \"$MIRRAVEL_IN_APP\" >>\"" + dir.file("cli.env") + "\"\n"
              "printf 'http://127.0.0.1:4000/pair?c=1#tok\\n' >\"$MIRRAVEL_IN_APP.tmp\"\n"
              "mv \"$MIRRAVEL_IN_APP.tmp\" \"$MIRRAVEL_IN_APP\"\n"
              "echo tool output\n");
  // Two leftovers that must not win: an address from an earlier pairing and, below, an inherited
  // value of the variable that names the start file.
  writeText(startUrlFile(folders), "http://127.0.0.1:4000/stale");
  ::setenv("MIRRAVEL_IN_APP", "/inherited/value", 1);
  console->showWindow(false);
  ::unsetenv("MIRRAVEL_IN_APP");
  EXPECT_TRUE(called("show http://127.0.0.1:4000/pair?c=1#tok " + origin + " []"));
  EXPECT_EQ(readText(dir.file("cli.args")), "open\n");
  EXPECT_EQ(readText(dir.file("cli.env")), startUrlFile(folders) + "\n");
  EXPECT_TRUE(eventually([&] { return !mvtest::fileExists(startUrlFile(folders)); }, 20s));
  EXPECT_TRUE(eventually([&] { return readText(folders.log + "/app.log") == "tool output\n"; }, 20s));
  EXPECT_EQ(log().find("stale"), std::string::npos);
  // Once shown, "show" no longer offers pairing.
  console->showWindow(false);
  EXPECT_TRUE(called("show " + origin + "/ " + origin + " []"));
  EXPECT_EQ(readText(dir.file("cli.args")), "open\n");
}

TEST_F(Window, PairingThatEndsWithoutAnAddress) {
  writeScript(dir.file("mirravel"), "exit 3\n");
  console->pairInWindow();
  EXPECT_TRUE(logHas("] open: the pairing ended without a link (see app.log)\n"));
  ASSERT_TRUE(eventually([&] { return notifications().size() == 1; }, 20s));
  EXPECT_EQ(notifications()[0].first, "Mirravel could not link this Mac");
  EXPECT_EQ(notifications()[0].second,
            "Check that this Mac is online, then choose “Link this Mac to your account…” again.");
  EXPECT_TRUE(window.calls().empty());
}

// On a computer that is not linked, a link never opens its place: the
// first offers pairing, and once the window was shown in this run, the
// console's home.
TEST_F(Window, DeepLinkOnAnUnlinkedMacShowsPairingOrTheHome) {
  // Records the arguments and the start file's path on one line but writes no address, so the
  // pairing ends without a link and the window stays unshown.
  writeScript(dir.file("mirravel"), "echo \"$@ $MIRRAVEL_IN_APP\" >>\"" + dir.file("cli.args") + "\"\n");
  console->openDeepLink("mirravel://open?to=chat");
  // The tool's run for pairing is the sign that the link was acted on.
  ASSERT_TRUE(eventually([&] { return readText(dir.file("cli.args")) == "open " + startUrlFile(folders) + "\n"; },
                         20s));
  EXPECT_TRUE(logHas("] open: the pairing ended without a link (see app.log)\n"));
  EXPECT_FALSE(console->windowShown());

  console->showWindowAt("");
  ASSERT_TRUE(called("show " + origin + "/ " + origin + " []"));
  console->openDeepLink("mirravel://open?to=devices");
  const std::string home = "show " + origin + "/ " + origin + " []";
  // Both calls read the same, so called would be content with the first. The whole list is
  // compared to see that the second link really showed the home again.
  EXPECT_TRUE(eventually([&] { return window.calls() == std::vector<std::string>{home, home}; }, 20s))
      << ::testing::PrintToString(window.calls());
  EXPECT_EQ(log().find("link: opening"), std::string::npos) << log();
  EXPECT_EQ(readText(dir.file("cli.args")), "open " + startUrlFile(folders) + "\n");
}

TEST_F(Window, PairingToolThatNeitherWritesNorEnds) {
  const std::string pid = dir.file("tool.pid");
  // The exec replaces the shell by sleep under the same process id, so the id written to the file
  // is the one that the kill at the end hits.
  writeScript(dir.file("mirravel"), "echo $$ >\"" + pid + "\"\nexec sleep 60\n");
  console->setPairingPatience(8, 25ms);
  console->pairInWindow();
  ASSERT_TRUE(eventually([&] { return notifications().size() == 1; }, 20s));
  EXPECT_EQ(notifications()[0].first, "Mirravel could not link this Mac");
  EXPECT_EQ(notifications()[0].second,
            "The pairing page did not come in time. Check that this Mac is online and try again.");
  EXPECT_EQ(log().find("pairing ended"), std::string::npos) << log();
  EXPECT_TRUE(window.calls().empty());
  // The companion leaves the tool running; the test ends it.
  ASSERT_TRUE(eventually([&] { return !readText(pid).empty(); }, 5s));
  ::kill(std::stoi(readText(pid)), SIGKILL);
}

TEST_F(Window, PairingToolMissing) {
  console->pairInWindow();
  EXPECT_TRUE(logHas("] open: start " + dir.file("mirravel") + ": No such file or directory\n"));
  ASSERT_EQ(notifications().size(), 1u);
  EXPECT_EQ(notifications()[0].first, "Mirravel could not start linking this Mac");
}

TEST_F(Window, EventsAreLoggedCutAndActedOn) {
  // The events are handed to the console directly on this thread, without the bridge, so log and
  // notes are read afterwards without polling.
  console->windowEvent("shown", "http://127.0.0.1:4000/desktop-signin#id.hash.nNONCE");
  console->windowEvent("loaded", "http://127.0.0.1:4000/");
  console->windowEvent("something-new", "detail");
  console->windowEvent("notify", "Title only");
  console->windowEvent("notify", "Title\nbody\nmore");
  console->windowEvent("downloaded", "/home/u/Downloads/report.pdf");
  console->windowEvent("download-failed", "disk full");
  console->windowEvent("sandbox-off", "/usr/bin/bwrap: No such file or directory");
  std::string text = log();
  EXPECT_NE(text.find("] window: shown http://127.0.0.1:4000/desktop-signin#…\n"), std::string::npos);
  EXPECT_EQ(text.find("NONCE"), std::string::npos);
  EXPECT_NE(text.find("] window: loaded http://127.0.0.1:4000/\n"), std::string::npos);
  EXPECT_NE(text.find("] window: something-new detail\n"), std::string::npos);
  EXPECT_NE(text.find("] window: sandbox-off /usr/bin/bwrap: No such file or directory\n"), std::string::npos);
  EXPECT_EQ(text.find("Title"), std::string::npos);
  // A notify text is split at its first line break only, so the second one gives "Title" and a
  // body of two lines. A download names the file without its folder, and the shown, loaded and
  // unknown events give no note.
  std::vector<std::pair<std::string, std::string>> want = {
      {"Title only", ""},
      {"Title", "body\nmore"},
      {"Mirravel — downloaded", "report.pdf is in your Downloads folder."},
      {"Mirravel — download failed", "disk full"},
      {"Mirravel — pages run without a sandbox",
       "The console's pages are not sandboxed on this computer: /usr/bin/bwrap: No such file or directory"},
  };
  EXPECT_EQ(notifications(), want);
}

TEST_F(Window, KeepsRunningNoteOncePerMac) {
  std::string marker = folders.support + "/quit-note-shown";
  std::vector<std::thread> events;
  // Eight events at once must still give one note, so checking and claiming it has to hold up
  // against parallel calls.
  for (int i = 0; i < 8; ++i) events.emplace_back([&] { console->windowEvent("quit-hid", ""); });
  for (auto& t : events) t.join();
  ASSERT_EQ(notifications().size(), 1u);
  EXPECT_EQ(notifications()[0].first, "Mirravel keeps running in the menu bar");
  EXPECT_EQ(readText(marker), "1\n");
  struct stat st {};
  ASSERT_EQ(::stat(marker.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // A later run finds the marker.
  ConsoleWindow later(app, kMacTexts, [this](const std::string& t, const std::string& b) {
    std::lock_guard<std::mutex> lock(mu);
    notes.emplace_back(t, b);
  });
  // This console has shown no note itself; only the marker on disk keeps it quiet.
  later.windowEvent("quit-hid", "");
  EXPECT_EQ(notifications().size(), 1u);
  // Without the marker, once more per run.
  ::unlink(marker.c_str());
  // With the marker gone, the first call notifies and the second does not: one note from before
  // plus one now makes two.
  later.windowEvent("quit-hid", "");
  later.windowEvent("quit-hid", "");
  EXPECT_EQ(notifications().size(), 2u);
}

TEST(EvalResults, FifthResultWaitsForRoom) {
  EvalResults results;
  // Four results fill the store, so the fifth put blocks its thread until a take makes room.
  for (int i = 0; i < 4; ++i) results.put("r" + std::to_string(i));
  std::atomic<bool> fifthIn{false};
  std::thread fifth([&] {
    results.put("r4");
    fifthIn = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fifthIn);
  // Taking the oldest result makes room and lets the blocked put go on; without that the join
  // would hang.
  EXPECT_EQ(results.take(1s), "r0");
  fifth.join();
  EXPECT_TRUE(fifthIn);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(results.take(1s), "r" + std::to_string(i));
  EXPECT_EQ(results.take(10ms), std::nullopt);
}

}  // namespace
}  // namespace mv

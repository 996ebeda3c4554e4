// The console window when its page cannot be reached, when its content
// process ends, and after a wake, against real servers that go and come.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include "support/tcp.h"
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "native/console_fixture.h"
#include "native/console/windowstate.h"

namespace {

using mv::native::webState;
using mvtest::ConsoleWindow;
using mvtest::events;
using mvtest::kBin;
using namespace std::chrono_literals;

int closedPort() {
  mvtest::SilentPort gone;
  return gone.port;
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The web engine's page processes among this process's children.
std::vector<pid_t> pageProcesses() {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    if (close == std::string::npos || line.find("(WebKitWebProces") == std::string::npos) continue;
    // In the sandbox bwrap stands between: ours when this program is a forebear.
    for (pid_t parent = static_cast<pid_t>(std::atoi(line.c_str() + close + 4)); parent > 1;) {
      if (parent == getpid()) {
        found.push_back(pid);
        break;
      }
      std::ifstream up("/proc/" + std::to_string(parent) + "/stat");
      std::string upLine;
      std::getline(up, upLine);
      size_t upClose = upLine.rfind(')');
      parent = upClose == std::string::npos ? 0 : static_cast<pid_t>(std::atoi(upLine.c_str() + upClose + 4));
    }
  }
  if (proc) closedir(proc);
  return found;
}

TEST_F(ConsoleWindow, AnUnreachableConsoleShowsTheOwnPageAndTryAgainGoesHome) {
  std::string closed = "http://127.0.0.1:" + std::to_string(closedPort());
  // Character references in the address must reach "Try again" as written,
  // not as the characters they stand for.
  const std::string homes[] = {
      closed + "/",
      closed + "/next?to=&quot;];location.href=&quot;http://example.com/&quot;//",
      closed + "/a?b=&lt;/button&gt;&amp;c=&#34;",
  };
  for (const std::string& home : homes) {
    SCOPED_TRACE(home);
    reset();
    events.clear();
    bridge->showWindow(home.c_str(), closed.c_str(), "", false);
    auto failed = waitEvent("load-failed");
    ASSERT_TRUE(failed);
    EXPECT_TRUE(endsWith(*failed, " (" + home + ")")) << *failed;
    EXPECT_EQ(waitEvent("loaded"), "about:blank");
    // The window's own page, not the engine's, and without the bridge.
    EXPECT_EQ(eval("return [document.querySelector('h2').textContent, document.querySelector('p').textContent,"
                   "document.querySelector('button').textContent, typeof window.mirravelDesktop,"
                   "typeof window.webkit]"),
              "[[\"Mirravel can\u2019t be reached\",\"Check this computer\u2019s internet connection.\",\"Try again\","
              "\"undefined\",\"object\"]]");
    eval("setTimeout(() => document.querySelector('button').click()); return 1");
    auto again = waitEvent("load-failed", 1);
    ASSERT_TRUE(again);
    EXPECT_TRUE(endsWith(*again, " (" + home + ")")) << *again;
  }
}

TEST_F(ConsoleWindow, ACancelledLoadIsNoFailure) {
  showConsole(origin + "/", origin);
  mvtest::SilentPort silent;
  std::string slow = "http://127.0.0.1:" + std::to_string(silent.port) + "/";
  size_t loaded = countOf("loaded");
  webkit_web_view_load_uri(webState().mainWeb->web(), slow.c_str());
  pumpFor(500ms);
  // A newer navigation ends the one that waits.
  webkit_web_view_load_uri(webState().mainWeb->web(), (origin + "/again").c_str());
  EXPECT_EQ(waitEvent("loaded", loaded), origin + "/again");
  pumpFor(500ms);
  EXPECT_EQ(countOf("load-failed"), 0u);
}

TEST_F(ConsoleWindow, AnEndedContentProcessIsReloaded) {
  showConsole(origin + "/page", origin);
  struct Case {
    const char* how;
    std::function<void()> end;
  };
  const Case cases[] = {
      {.how = "ended by the engine",
       .end = [] { webkit_web_view_terminate_web_process(webState().mainWeb->web()); }},
      {.how = "killed",
       .end = [] {
         for (pid_t pid : pageProcesses()) kill(pid, SIGKILL);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    eval("window.before = 1; return 1");
    size_t crashed = countOf("crashed");
    size_t loaded = countOf("loaded");
    c.end();
    EXPECT_EQ(waitEvent("crashed", crashed), origin + "/page");
    EXPECT_EQ(waitEvent("loaded", loaded), origin + "/page");
    // A new page, with its bridge.
    EXPECT_EQ(eval("return [typeof window.before, window.mirravelDesktop.platform]"), "[[\"undefined\",\"macos\"]]");
  }
}

TEST_F(ConsoleWindow, AWakeWaitsForTheServerThenReloads) {
  // A console of its own on a fixed port, so that it can go and come back.
  int port = closedPort();
  std::string home = "http://127.0.0.1:" + std::to_string(port) + "/";
  std::string state = root->file("wake-state");
  auto serve = [&] {
    auto console = std::make_unique<mvtest::Process>(
        kBin + "/mirravel-devhub",
        std::vector<std::string>{"serve", "--state", state, "--http-port", std::to_string(port)},
        mvtest::EnvChanges{{"HOME", root->path()}});
    EXPECT_TRUE(console->waitForLine("devhub ready", 10s));
    return console;
  };
  auto console = serve();
  setenv("MV_TEST_WAKE_AT", "3", 1);
  showConsole(home, home.substr(0, home.size() - 1));
  unsetenv("MV_TEST_WAKE_AT");
  console.reset();  // the server goes down before the wake

  ASSERT_TRUE(waitEvent("wake-wait"));
  // A second wake takes over from the first, whose next probe then stops.
  webState().mainWeb->didWake();
  ASSERT_TRUE(waitEvent("wake-wait", 1));
  console = serve();
  size_t loaded = countOf("loaded");
  ASSERT_TRUE(pumpUntil([&] { return countOf("wake-reload") > 0; }, 20s));
  EXPECT_EQ(waitEvent("loaded", loaded), home);
  pumpFor(11s);  // the first recovery's probe would have come by now

  std::vector<std::pair<std::string, std::string>> wake;
  for (const auto& e : events) {
    if (e.first.rfind("wake", 0) == 0) wake.push_back(e);
  }
  std::string where = "127.0.0.1:" + std::to_string(port);
  const std::string woke = "the Mac woke from sleep: trying the server, then loading the page again on new connections";
  EXPECT_EQ(wake, (std::vector<std::pair<std::string, std::string>>{
                      {"wake", woke},
                      {"wake-wait", where + " doesn't answer yet: again in 10 s"},
                      {"wake", woke},
                      {"wake-wait", where + " doesn't answer yet: again in 10 s"},
                      {"wake-reload", where + " answers"},
                  }));
  EXPECT_EQ(webState().mainWeb->wakeSeq(), 2);
}

}  // namespace

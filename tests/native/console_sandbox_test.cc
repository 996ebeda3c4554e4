// The web engine's sandbox for the page processes: on where the system can
// run it, off with the reason sent to the log where it cannot, and the
// console works either way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "native/console/downloads/downloads.h"
#include "native/console/websandbox.h"
#include "native/console/windowstate.h"
#include "native/console_fixture.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace {

using mv::native::webState;
using mvtest::ConsoleWindow;
using mvtest::events;
using mvtest::readText;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SandboxProbe, SaysWhyWhereTheSandboxCannotRun) {
  mvtest::TempDir place;
  auto script = [&](const std::string& name, const std::string& body) {
    std::string path = place.file(name);
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  };
  std::string refusing = script("refusing", "echo 'bwrap: No permissions to creating new namespace' >&2; exit 1");
  std::string hanging = script("hanging", "exec sleep 30");
  std::string passing = script("passing", "exit 0");
  struct Case {
    std::string bwrap;
    std::string proxy;
    std::string said;  // a part of the reason; empty when it passes
  };
  const Case cases[] = {
      {.bwrap = place.file("no-bwrap"), .proxy = passing, .said = "no-bwrap: No such file"},
      {.bwrap = passing, .proxy = place.file("no-proxy"), .said = "no-proxy: No such file"},
      {.bwrap = refusing, .proxy = passing,
       .said = "cannot make the sandbox: bwrap: No permissions to creating new namespace"},
      {.bwrap = hanging, .proxy = passing, .said = "did not answer within 300 ms"},
      {.bwrap = passing, .proxy = passing, .said = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bwrap + " " + c.proxy);
    auto start = std::chrono::steady_clock::now();
    std::string why = mv::native::probeSandbox(c.bwrap, c.proxy, 300);
    if (c.said.empty()) {
      EXPECT_EQ(why, "");
    } else {
      EXPECT_NE(why.find(c.said), std::string::npos) << why;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
}

// The page processes this test program started, by their process ids.
std::vector<pid_t> pageProcesses() {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The program itself, not bwrap that names it in its arguments.
    std::string program = readText(entry.path().string() + "/cmdline").c_str();
    if (fs::path(program).filename() != "WebKitWebProcess") continue;
    // Ours when one of its forebears is this program.
    for (pid_t pid = std::stoi(name); pid > 1;) {
      std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
      size_t close = stat.rfind(')');
      if (close == std::string::npos) break;
      pid = std::atoi(stat.c_str() + close + 4);
      if (pid == ::getpid()) {
        found.push_back(std::stoi(name));
        break;
      }
    }
  }
  return found;
}

std::string netNamespace(pid_t pid) {
  std::error_code error;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/net", error).string();
}

class ConsoleSandbox : public ConsoleWindow {
 protected:
  static inline std::unique_ptr<mvtest::TempDir> place;

  void SetUp() override {
    ConsoleWindow::SetUp();
    if (IsSkipped()) return;
    place = std::make_unique<mvtest::TempDir>();
    mv::native::setDownloadsFolder(place->path());
  }

  void TearDown() override {
    ConsoleWindow::TearDown();
    mv::native::setDownloadsFolder("");
    place.reset();
  }

  // The console loads, its messages arrive and a download is saved.
  void consoleWorks() {
    showConsole(origin + "/", origin);
    EXPECT_EQ(eval("return location.pathname"), "[\"/\"]");
    size_t notes = countOf("notify");
    eval("new Notification('Saved', { body: 'All of it' }); return 0");
    EXPECT_TRUE(pumpUntil([&] { return countOf("notify") > notes; }, 10s));
    eval("location.href = '/nav/file?name=s.txt'; return 0");
    EXPECT_TRUE(pumpUntil([&] { return countOf("downloaded") + countOf("download-failed") > 0; }, 15s));
    EXPECT_EQ(readText(place->file("s.txt")), "content of s.txt\n");
  }

  static bool sandboxOn() {
    return webkit_web_context_get_sandbox_enabled(webkit_web_view_get_context(webState().mainWeb->web()));
  }
};

// This program's own window: the real probe decides.
TEST_F(ConsoleSandbox, OnWhereTheSystemCanRunIt) {
  std::string why = mv::native::probeSandbox();
  consoleWorks();
  std::vector<pid_t> pages = pageProcesses();
  ASSERT_FALSE(pages.empty());
  if (!why.empty()) {
    // The machine cannot: that is the other test's case, told here.
    EXPECT_FALSE(sandboxOn());
    std::cerr << "the sandbox cannot run here: " << why << "\n";
    return;
  }
  EXPECT_TRUE(sandboxOn());
  // Inside bubblewrap a page process has no network of its own.
  for (pid_t pid : pages) EXPECT_NE(netNamespace(pid), netNamespace(::getpid())) << pid;
}

// A fresh copy of this program whose probe fails: the page processes run
// unsandboxed, the log hears why, and the console works.
TEST_F(ConsoleSandbox, OffWithALogLineWhereTheProbeFails) {
  mvtest::Process child("/proc/self/exe",
                        {"--gtest_filter=DISABLED_ConsoleSandboxOff.*", "--gtest_also_run_disabled_tests"}, {});
  std::optional<int> status = child.wait(120s);
  ASSERT_TRUE(status.has_value());
  std::string said = child.output();
  EXPECT_EQ(*status, 0) << said;
  EXPECT_NE(said.find("[  PASSED  ] 1 test"), std::string::npos) << said;
}

// Run only by the test above, in a process of its own: the sandbox is
// chosen once, before the first page process.
class DISABLED_ConsoleSandboxOff : public ConsoleSandbox {
 protected:
  static void SetUpTestSuite() {
    mv::native::setSandboxProbe([] { return std::string("no namespaces here"); });
    ConsoleSandbox::SetUpTestSuite();
  }
};

TEST_F(DISABLED_ConsoleSandboxOff, WindowWorks) {
  consoleWorks();
  EXPECT_FALSE(sandboxOn());
  EXPECT_EQ(std::count(events.begin(), events.end(), std::make_pair(std::string("sandbox-off"),
                                                                      std::string("no namespaces here"))),
            1);
  std::vector<pid_t> pages = pageProcesses();
  ASSERT_FALSE(pages.empty());
  for (pid_t pid : pages) EXPECT_EQ(netNamespace(pid), netNamespace(::getpid())) << pid;
}

}  // namespace

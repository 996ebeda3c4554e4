// The console window fixture: the development hub's console page in a real
// WebKitGTK window under an X server or a Wayland compositor, driven through
// the bridge table as the logic drives it. The test's own thread runs the
// main loop.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtk/gtk.h>

#include <csignal>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "native/console/bridgescript.h"
#include "native/console/guardfolder.h"
#include "native/console/webkitside.h"
#include "native/console/windowstate.h"
#include "native/console/windowside.h"
#include "support/main_loop.h"
#include "support/preconditions.h"
#include "support/processes.h"
#include "support/temp_dir.h"


namespace mvtest {


using mv::native::webState;
using namespace std::chrono_literals;

inline const std::string kBin = MV_BIN_DIR;
inline const std::string kVersion = MV_VERSION;

inline std::vector<std::pair<std::string, std::string>> events;  // main thread only

inline void recordEvent(const char* name, const char* detail) { events.emplace_back(name, detail); }

class ConsoleWindow : public ::testing::Test {
 protected:
  static inline std::unique_ptr<mvtest::TempDir> root;
  static inline std::unique_ptr<mvtest::Process> hub;
  static inline const MvWindowBridge* bridge = nullptr;
  static inline std::string origin;
  static inline std::string missing = "the window bridge could not be made";  // why, when bridge is null

  static void SetUpTestSuite() {
    if ((!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) || !gtk_init_check(nullptr, nullptr)) {
      missing = "needs an X server or a Wayland compositor";
      return;
    }
    // This thread is the main thread: the bridge answers its questions at once.
    g_main_context_acquire(nullptr);
    root = std::make_unique<mvtest::TempDir>();
    std::string state = root->file("state");
    hub = std::make_unique<mvtest::Process>(kBin + "/mirravel-devhub", std::vector<std::string>{"serve", "--state", state},
                                            mvtest::EnvChanges{{"HOME", root->path()}});
    if (!hub->waitForLine("devhub ready", 10s)) {
      missing = "the development hub was not ready in 10 s";
      return;
    }
    origin = readFile(state + "/devhub.url");
    std::filesystem::create_directories(root->file("support"));
    // The page guard with a forger of its messages beside it, dormant until
    // a test's page calls it (tests/webext/forger.cc).
    mv::native::setPageGuardFolder(MV_FORGER_DIR);
    bridge = mv::native::makeWindowBridge(mv::native::webKitSide(root->file("support"), "", mv::Face::Linux), true,
                                          recordEvent);
  }

  static void TearDownTestSuite() {
    reset();
    hub.reset();
    root.reset();
  }

  void SetUp() override {
    if (!bridge) SKIP_OR_FAIL_UNDER_CI(missing);
    events.clear();
  }

  void TearDown() override {
    if (!bridge) return;  // skipped
    reset();
    bridge->setLoopback(0, nullptr);
  }

  // Every test starts without windows.
  static void reset() {
    if (!bridge) return;
    auto& st = webState();
    st.popupWebs.clear();
    st.mainWeb.reset();
    st.windowOrigin.clear();
    st.menuBuilt = false;
    st.hooksInstalled = false;
    pumpFor(100ms);
  }

  static std::string readFile(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
      char buf[256];
      size_t n = 0;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      std::fclose(f);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

  static void pumpFor(std::chrono::milliseconds span) { mvtest::pumpFor(span); }
  static bool pumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = 30s) {
    return mvtest::pumpUntil(cond, limit);
  }

  static size_t countOf(const std::string& name) {
    size_t n = 0;
    for (const auto& e : events) n += e.first == name;
    return n;
  }

  // The detail of the next event of that name after the first `skip` ones.
  static std::optional<std::string> waitEvent(const std::string& name, size_t skip = 0) {
    std::optional<std::string> detail;
    pumpUntil([&] {
      size_t seen = 0;
      for (const auto& e : events) {
        if (e.first == name && seen++ == skip) {
          detail = e.second;
          return true;
        }
      }
      return false;
    });
    return detail;
  }

  static std::string eval(const std::string& script) {
    size_t before = countOf("eval");
    bridge->evalInWindow(script.c_str());
    return waitEvent("eval", before).value_or("no answer");
  }

  // Shows the console page and waits until it has loaded, and its capture
  // warm-up has answered, so that no event of the load comes later.
  static void showConsole(const std::string& url, const std::string& windowOrigin) {
    size_t loaded = countOf("loaded"), warmed = countOf("capture-warm");
    bridge->showWindow(url.c_str(), windowOrigin.c_str(), "", false);
    ASSERT_TRUE(waitEvent("loaded", loaded));
    pumpUntil([&] { return countOf("capture-warm") > warmed; }, 10s);
  }

  static std::vector<std::string> eventNames() {
    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(e.first);
    return names;
  }

  // The console's other spelling: the same server, another origin.
  static std::string otherOrigin() { return "http://localhost:" + origin.substr(origin.rfind(':') + 1); }
};

}  // namespace mvtest

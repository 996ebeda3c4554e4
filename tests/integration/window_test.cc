// The real companion binary with the window double in its native module,
// driven through its local control socket, against the development hub.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "base/netio.h"
#include "support/handover_flood.h"
#include "support/preconditions.h"
#include "support/processes.h"
#include "support/tcp.h"
#include "support/temp_dir.h"
#include "support/xdg_home.h"

namespace {

using mvtest::EnvChanges;
using mvtest::eventually;
using mvtest::fileExists;
using mvtest::Process;
using mvtest::readText;
using mvtest::TempDir;
using mvtest::writeScript;
using namespace std::chrono_literals;

const std::string kBuiltBin = MV_BIN_DIR;
const std::string kDevBin = std::string(MV_SOURCE_DIR) + "/tools/devbin";

// A minimal HTTP exchange over loopback; returns the whole answer.
std::string httpGet(int port, const std::string& target, const std::string& host) {
  int fd = mvtest::connectLoopback(port);
  if (fd < 0) return "";
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                        "\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\nUser-Agent: test\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  auto answer = mv::readUntilClose(fd, mv::Clock::now() + std::chrono::seconds(30), 1 << 20);
  ::close(fd);
  return answer.data;
}

class WindowCompanion : public ::testing::Test {
 protected:
  TempDir root;
  std::string bin = root.file("bin");
  std::string home = root.file("home");
  std::string state = root.file("state");
  std::string logPath = mvtest::logsIn(home) + "/menubar.log";
  std::string support = mvtest::dataIn(home);
  std::optional<Process> hub;
  std::string testSwitch = "0";
  std::optional<std::string> appEnv;
  std::optional<std::string> display;  // none: the companion runs without a desktop

  void SetUp() override {
    // The binary finds its native module next to itself: here, the double.
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(kBuiltBin + "/mirravel-desktop", bin + "/mirravel-desktop");
    std::filesystem::copy_file(kBuiltBin + "/mirravel-instance.so", bin + "/mirravel-instance.so");
    std::filesystem::copy_file(kBuiltBin + "/mirravel-native-fake.so", bin + "/mirravel-native.so");
    hub.emplace(kBuiltBin + "/mirravel-devhub", std::vector<std::string>{"serve", "--state", state}, env());
    ASSERT_TRUE(hub->waitForLine("devhub ready", 10s));
  }

  EnvChanges env() const {
    return mvtest::withXdg({{"HOME", home},
                            {"MIRRAVEL_STATE", state},
                            {"MIRRAVEL_DEVHUB", kBuiltBin + "/mirravel-devhub"},
                            {"MIRRAVEL_DESKTOP_TEST", testSwitch},
                            {"MIRRAVEL_APP", appEnv},
                            {"PATH", kDevBin + ":" + kBuiltBin + ":/usr/bin:/bin"},
                            {"DISPLAY", display},
                            {"WAYLAND_DISPLAY", std::nullopt},
                            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
  }

  std::string origin() const { return readText(state + "/devhub.url"); }

  void ctl(const std::vector<std::string>& args) { ASSERT_EQ(mvtest::devhubCtl(kBuiltBin, state, args, env()), 0); }

  std::unique_ptr<Process> launch(const std::vector<std::string>& args) {
    return std::make_unique<Process>(bin + "/mirravel-desktop", args, env());
  }

  std::unique_ptr<Process> startRunning(const std::vector<std::string>& args = {"--background"}) {
    auto p = launch(args);
    EXPECT_TRUE(eventually([&] { return ask("ping") == "unknown"; }, 20s)) << log();
    return p;
  }

  // One command over the local socket; the answer without its newline.
  std::string ask(const std::string& line) {
    auto conn = mv::connectUnix(support + "/menubar.sock", mv::Seconds(2));
    if (!conn) return "no connection";
    auto deadline = mv::Clock::now() + std::chrono::seconds(60);
    mv::writeAll(conn.value().get(), line + "\n", deadline);
    std::string answer = mv::readLine(conn.value().get(), deadline, 1 << 20).data;
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
  }

  std::string log() const { return readText(logPath); }
  bool logHas(const std::string& what, std::chrono::milliseconds limit = 20s) {
    return eventually([&] { return log().find(what) != std::string::npos; }, limit);
  }
};

TEST_F(WindowCompanion, ControlSocketWithTheTestSwitchOff) {
  auto running = startRunning();
  EXPECT_EQ(ask("visible"), "false");
  EXPECT_EQ(ask("show"), "ok");
  ASSERT_TRUE(logHas("] window: showing " + origin() + "\n")) << log();
  ASSERT_TRUE(logHas("] window: shown " + origin() + "/\n"));
  EXPECT_EQ(ask("visible"), "true");
  EXPECT_EQ(ask("hide"), "ok");
  EXPECT_EQ(ask("visible"), "false");
  EXPECT_EQ(ask("window ignored argument"), "ok");
  EXPECT_TRUE(eventually([&] { return ask("visible") == "true"; }, 20s));
  EXPECT_EQ(ask("eval return 1+1"), "not allowed");
  EXPECT_EQ(ask("terminate"), "not allowed");
  EXPECT_EQ(ask("SHOW"), "unknown");
  EXPECT_EQ(ask("VISIBLE"), "unknown");
  EXPECT_EQ(ask("bogus words"), "unknown");
  EXPECT_EQ(log().find("quit-hid"), std::string::npos);
  EXPECT_TRUE(running->running());
}

TEST_F(WindowCompanion, EvalAndTheHandOverWithTheTestSwitchOn) {
  testSwitch = "1";
  auto running = startRunning();
  EXPECT_EQ(ask("eval return 1+1"), "error: no window");
  EXPECT_EQ(ask("show"), "ok");
  EXPECT_TRUE(eventually([&] { return ask("visible") == "true"; }, 20s));
  EXPECT_EQ(ask("eval return 1+1"), "[2]");
  EXPECT_EQ(ask("eval throw bad"), "error: bad");

  // The page learns the listener's port and hash; a browser following the
  // sign-in is redirected to the console with the nonce in the fragment.
  auto lb = nlohmann::json::parse(ask("eval return window.mirravelDesktop.lb"), nullptr, false);
  ASSERT_TRUE(lb.is_array() && lb[0].is_object()) << lb;
  int port = lb[0]["port"].get<int>();
  std::string hash = lb[0]["hash"].get<std::string>();
  std::string id = "signin_0123456789abcdefghij";
  std::string answer = httpGet(port, "/approve?id=" + id + "&hash=" + hash, "127.0.0.1:" + std::to_string(port));
  ASSERT_EQ(answer.substr(0, 12), "HTTP/1.1 302") << answer;
  RE2 location("\r\nLocation: " + RE2::QuoteMeta(origin()) + "/desktop-signin#" + id + "\\." + hash +
                      "\\.n[A-Za-z0-9_-]{43}\r\n");
  EXPECT_TRUE(RE2::PartialMatch(answer, location)) << answer;
  EXPECT_NE(answer.find("\r\nCache-Control: no-store\r\n"), std::string::npos);
  EXPECT_NE(answer.find("\r\nReferrer-Policy: no-referrer\r\n"), std::string::npos);
  std::string refused = httpGet(port, "/approve?id=" + id + "&hash=" + hash, "evil.example");
  EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 404") << refused;

  // Quitting the window hides it; the process keeps running and the
  // keeps-running note is remembered.
  EXPECT_EQ(ask("terminate"), "ok");
  ASSERT_TRUE(logHas("] window: quit-hid \n"));
  EXPECT_TRUE(eventually([&] { return fileExists(support + "/quit-note-shown"); }, 20s));
  EXPECT_EQ(ask("visible"), "false");
  EXPECT_TRUE(running->running());
}

// Another local user holds 1,100 unfinished requests open on the listener
// while the companion runs at a desktop session's 1,024 open files (hard
// too, so raising the soft limit at start cannot help): a real hand-over
// is still answered within a second and the companion stays up.
TEST_F(WindowCompanion, TheHandOverHoldsAFloodAt1024Files) {
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  ASSERT_GE(files.rlim_cur, 1300u) << "too few descriptors allowed for the flood";
  ASSERT_TRUE(fileExists("/usr/bin/prlimit")) << "prlimit (util-linux) is missing";
  testSwitch = "1";
  Process running("/usr/bin/prlimit", {"--nofile=1024:1024", "--", bin + "/mirravel-desktop", "--background"},
                  env());
  ASSERT_TRUE(eventually([&] { return ask("ping") == "unknown"; }, 20s)) << log();
  EXPECT_EQ(ask("show"), "ok");
  EXPECT_TRUE(eventually([&] { return ask("visible") == "true"; }, 20s));
  auto lb = nlohmann::json::parse(ask("eval return window.mirravelDesktop.lb"), nullptr, false);
  ASSERT_TRUE(lb.is_array() && lb[0].is_object()) << lb;
  int port = lb[0]["port"].get<int>();
  std::string hash = lb[0]["hash"].get<std::string>();
  ASSERT_EQ(mvtest::handOver(port, hash, 1s).status, 302);
  {
    mvtest::Flood flood(port, 1100);
    eventually([&] { return flood.connectedOnce() == 1100 || !running.running(); }, 30s);
    ASSERT_TRUE(running.running()) << log();
    ASSERT_EQ(flood.connectedOnce(), 1100u);
    // Past the first byte's deadline, while the flood opens again what the listener drops.
    for (auto until = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < until;) {
      mvtest::HandOverExchange e = mvtest::handOver(port, hash, 1s);
      EXPECT_EQ(e.status, 302) << flood.held() << " held";
      std::this_thread::sleep_for(200ms);
    }
    // The rest of the companion still has its descriptors.
    EXPECT_EQ(ask("visible"), "true");
    EXPECT_EQ(ask("eval return 1+1"), "[2]");
  }
  EXPECT_TRUE(running.running()) << log();
  EXPECT_EQ(log().find("Too many open files"), std::string::npos) << log();
}

TEST_F(WindowCompanion, LinksReachTheRunningInstance) {
  // A launch that becomes the running instance delivers its own link once ready.
  auto running = startRunning({"--background", "mirravel://open?to=agents"});
  ASSERT_TRUE(logHas("] link: opening /#agents\n"));
  ASSERT_TRUE(logHas("] window: shown " + origin() + "/#…\n"));
  // A later launch hands its link over and exits.
  auto second = launch({"MIRRAVEL://OPEN?to=chat%2Fabc#tok"});
  EXPECT_EQ(second->wait(20s), 0);
  ASSERT_TRUE(logHas("] window: deeplink MIRRAVEL://OPEN?to=chat%2Fabc#…\n"));
  ASSERT_TRUE(logHas("] link: opening /#chat/abc\n"));
  auto bad = launch({"mirravel://open?to=../../etc/passwd"});
  EXPECT_EQ(bad->wait(20s), 0);
  ASSERT_TRUE(logHas("] link: not one of ours — ignored\n"));
  EXPECT_EQ(log().find("tok"), std::string::npos);
  // A plain second launch shows the window.
  EXPECT_EQ(ask("hide"), "ok");
  auto third = launch({});
  EXPECT_EQ(third->wait(20s), 0);
  EXPECT_TRUE(eventually([&] { return ask("visible") == "true"; }, 20s));
  EXPECT_TRUE(running->running());
}

// Without the running instance's module the companion says why and ends;
// a status run does not need it.
// A compositor's key bindings run "--voice down" and "--voice up": they
// reach the running instance's hold, so the page sees one down and one up
// per hold whatever the bindings send.
TEST_F(WindowCompanion, VoiceCommandsFromACompositorsBindings) {
  testSwitch = "1";
  // Without a running instance the command fails and starts none.
  EXPECT_EQ(launch({"--voice", "down"})->wait(10s), 1);
  EXPECT_FALSE(fileExists(support + "/menubar.sock"));
  EXPECT_EQ(launch({"--voice", "sideways"})->wait(10s), 2);
  EXPECT_EQ(launch({"--voice"})->wait(10s), 2);

  ctl({"voice", R"({"code":"Space","ctrl":true})"});
  auto app = startRunning();
  ASSERT_TRUE(logHas("] voice: the global key is {\"code\":\"Space\",\"ctrl\":true}\n")) << log();
  for (const char* press : {"up", "down", "down", "up", "up", "down", "up"}) {
    SCOPED_TRACE(press);
    EXPECT_EQ(launch({"--voice", press})->wait(10s), 0);
  }
  std::vector<std::string> keyCalls;
  auto keysSeen = [&] {
    keyCalls.clear();
    nlohmann::json calls = nlohmann::json::parse(ask("eval return mirravelTest.calls"), nullptr, false);
    if (!calls.is_array()) return false;
    for (const auto& call : calls) {
      std::string text = call.get<std::string>();
      size_t at = text.find("mvDesktopVoice.key('");
      if (text.rfind("run ", 0) == 0 && at != std::string::npos) keyCalls.push_back(text.substr(at + 20, 2));
    }
    return keyCalls.size() >= 4;
  };
  EXPECT_TRUE(eventually(keysSeen, 10s));
  std::this_thread::sleep_for(500ms);
  keysSeen();
  EXPECT_EQ(keyCalls, (std::vector<std::string>{"do", "up", "do", "up"}));
}

TEST_F(WindowCompanion, InstanceModuleMissing) {
  std::filesystem::remove(bin + "/mirravel-instance.so");
  auto status = launch({"--status"});
  EXPECT_EQ(status->wait(20s), 0);
  EXPECT_EQ(status->output(), "Connected as “Dev User”\n");
  auto running = launch({"--background"});
  EXPECT_EQ(running->wait(20s), 1);
  EXPECT_TRUE(logHas("] cannot start: "));
}

// The product's own module without a display: scripts get "error: no
// window" and terminating ends the companion.
TEST_F(WindowCompanion, ProductModuleWithoutADisplay) {
  testSwitch = "1";
  std::filesystem::copy_file(kBuiltBin + "/mirravel-native.so", bin + "/mirravel-native.so",
                             std::filesystem::copy_options::overwrite_existing);
  auto running = startRunning();
  EXPECT_EQ(ask("eval return 1+1"), "error: no window");
  EXPECT_EQ(ask("visible"), "false");
  EXPECT_EQ(ask("hide"), "ok");
  ask("terminate");  // the process may end before it answers
  EXPECT_EQ(running->wait(20s), 0);
  EXPECT_TRUE(logHas("] menu bar app stopped\n"));
}

// The product's own module on a display: a real console window. Quitting
// closes the console and the companion stays; a second launch brings the
// window back.
TEST_F(WindowCompanion, ProductModuleShowsTheConsole) {
  const char* screen = std::getenv("DISPLAY");
  if (!screen) SKIP_OR_FAIL_UNDER_CI("needs an X server");
  testSwitch = "1";
  display = screen;
  std::filesystem::copy_file(kBuiltBin + "/mirravel-native.so", bin + "/mirravel-native.so",
                             std::filesystem::copy_options::overwrite_existing);
  auto running = startRunning();
  ASSERT_TRUE(logHas("] window: hooks GtkRunLoop\n")) << log();
  EXPECT_EQ(ask("show"), "ok");
  ASSERT_TRUE(logHas("] window: loaded " + origin() + "/\n", 60s)) << log();
  EXPECT_EQ(ask("visible"), "true");
  EXPECT_EQ(ask("eval return [window.mirravelDesktop.platform, document.title]"),
            "[[\"macos\",\"Mirravel console (development)\"]]");
  EXPECT_EQ(ask("terminate"), "ok");
  ASSERT_TRUE(logHas("] window: quit-hid \n"));
  EXPECT_EQ(ask("visible"), "false");
  auto second = launch({});
  EXPECT_EQ(second->wait(20s), 0);
  EXPECT_TRUE(eventually([&] { return ask("visible") == "true"; }, 20s));
  EXPECT_TRUE(running->running());
  // The session's end is a quit that is allowed.
  ::kill(running->pid(), SIGTERM);
  EXPECT_EQ(running->wait(20s), 0);
  EXPECT_TRUE(logHas("] menu bar app stopped\n"));
}

// The command-line tool has a fixed path. As root, a private mount
// namespace puts a stand-in there for the companion alone.
TEST_F(WindowCompanion, PairingThroughTheCommandLineTool) {
  if (::getuid() != 0) SKIP_OR_FAIL_UNDER_CI("needs root for a private mount namespace");
  std::string usrLocal = root.file("usr-local");
  std::string cliLog = root.file("cli.log");
  writeScript(usrLocal + "/mirravel/bin/mirravel",
              "echo \"$1 $MIRRAVEL_IN_APP\" >>\"" + cliLog + "\"\n"
              "[ -n \"$MIRRAVEL_IN_APP\" ] || exit 0\n"
              "printf '%s/pair?code=42#secret\\n' \"$(cat \"" + state + "/devhub.url\")\" >\"$MIRRAVEL_IN_APP\"\n"
              "echo pairing started\n"
              "sleep 1\n");
  ctl({"unlink"});
  // An unlinked computer does not ask the hub for the console's address.
  appEnv = origin();
  std::string script = "mount --bind '" + usrLocal + "' /usr/local && exec '" + bin + "/mirravel-desktop' --background";
  Process probe("/usr/bin/unshare", {"-m", "true"}, env());
  if (probe.wait(10s) != 0) SKIP_OR_FAIL_UNDER_CI("no private mount namespace here");
  auto running = std::make_unique<Process>("/usr/bin/unshare", std::vector<std::string>{"-m", "sh", "-c", script}, env());
  ASSERT_TRUE(eventually([&] { return ask("ping") == "unknown"; }, 20s)) << log();
  EXPECT_EQ(ask("show"), "ok");
  ASSERT_TRUE(logHas("] window: shown " + origin() + "/pair?code=42#…\n")) << log();
  EXPECT_EQ(readText(cliLog).substr(0, 5), "open ");
  EXPECT_EQ(readText(cliLog), "open " + support + "/start-url\n");
  EXPECT_FALSE(fileExists(support + "/start-url"));
  EXPECT_TRUE(eventually([&] { return readText(mvtest::logsIn(home) + "/app.log") == "pairing started\n"; }, 20s));
  EXPECT_EQ(log().find("secret"), std::string::npos);
  // Once the console was shown, "show" shows it without pairing again.
  EXPECT_EQ(ask("show"), "ok");
  ASSERT_TRUE(logHas("] window: showing " + origin() + "\n"));
  EXPECT_EQ(readText(cliLog), "open " + support + "/start-url\n");
}

}  // namespace

// The window's rules for what a page sends and for the wake probe, without
// a window: origins of frames, bridge messages, the probe's target and its
// answer against real sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "native/console/bridgerules.h"
#include "native/console/burstlimit.h"
#include "native/console/openeraddress.h"
#include "native/console/privatedata.h"
#include "support/temp_dir.h"
#include "native/console/recovery/serveranswers.h"

namespace {

using mv::native::BridgeAction;
using namespace std::chrono_literals;

TEST(PageRules, FrameOriginsAsTheEngineHasThem) {
  struct Case {
    const char* uri;
    const char* origin;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/a?b#c", "http://127.0.0.1:8080"},
      {"HTTP://Console.Example:80/", "http://console.example"},
      {"https://console.example:443/x", "https://console.example"},
      {"https://console.example:8443/x", "https://console.example:8443"},
      {"http://localhost:8080/dev/foreign", "http://localhost:8080"},
      {"about:blank", ""},
      {"data:text/html,hi", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(mv::native::securityOriginText(c.uri), c.origin) << c.uri;
}

TEST(PageRules, BridgeMessages) {
  const std::string console = "http://127.0.0.1:8080";
  struct Case {
    std::string frame;
    std::string body;
    BridgeAction::Kind kind;
    std::string text;
  };
  using K = BridgeAction::Kind;
  const Case cases[] = {
      {console, R"({"open":"https://example.com/a"})", K::Open, "https://example.com/a"},
      // openWithSystem decides which schemes leave; here only parsing counts.
      {console, R"({"open":"tel:123"})", K::Open, "tel:123"},
      {console, R"({"open":"not an address"})", K::None, ""},
      {console, R"({"open":"https://example.com/b","notify":{"title":"t"}})", K::Open, "https://example.com/b"},
      {console, R"({"open":5,"notify":{"title":"t","body":"b"}})", K::Notify, "t\nb"},
      {console, R"({"notify":{"title":"Done","body":"All good"}})", K::Notify, "Done\nAll good"},
      {console, R"({"notify":{}})", K::Notify, "Mirravel\n"},
      {console, R"({"notify":{"title":"T","body":5}})", K::Notify, "T\n"},
      {console, R"({"notify":{"title":"two\nlines","body":"x\ny"}})", K::Notify, "two\nlines\nx\ny"},
      {console, R"({"notify":"hello"})", K::None, ""},
      {console, R"("open")", K::None, ""},
      {console, R"([{"open":"https://example.com/"}])", K::None, ""},
      {console, "not json", K::None, ""},
      // Only the console's own origin is heard, spelled exactly.
      {"http://localhost:8080", R"({"open":"https://example.com/a"})", K::None, ""},
      {"http://127.0.0.1:8081", R"({"notify":{"title":"t"}})", K::None, ""},
      {"", R"({"notify":{"title":"t"}})", K::None, ""},
      // A sandboxed document has no origin of its own.
      {"null", R"({"notify":{"title":"t"}})", K::None, ""},
  };
  for (const Case& c : cases) {
    BridgeAction action = mv::native::readBridgeMessage(c.frame, console, c.body);
    EXPECT_EQ(action.kind, c.kind) << c.frame << " " << c.body;
    EXPECT_EQ(action.text, c.text) << c.frame << " " << c.body;
  }
  EXPECT_EQ(mv::native::readBridgeMessage("", "", R"({"notify":{}})").kind, K::None);
}

// The page's origin never states a default port; the console's address may.
TEST(PageRules, DefaultPortsOnEitherSide) {
  struct Case {
    const char* frame;
    const char* windowOrigin;
    bool heard;
  };
  const Case cases[] = {
      {"https://console.example", "https://console.example:443", true},
      {"https://console.example:443", "https://console.example", true},
      {"http://console.example", "http://console.example:80", true},
      {"http://console.example", "https://console.example:443", false},
      {"https://console.example", "http://console.example:443", false},
      {"https://console.example:8443", "https://console.example:443", false},
      {"http://console.example:8080", "http://console.example", false},
      {"http://[::1]", "http://[::1]:80", true},
  };
  for (const Case& c : cases) {
    BridgeAction action = mv::native::readBridgeMessage(c.frame, c.windowOrigin, R"({"notify":{}})");
    EXPECT_EQ(action.kind == BridgeAction::Kind::Notify, c.heard) << c.frame << " " << c.windowOrigin;
  }
}

TEST(PageRules, WakeProbeTarget) {
  struct Case {
    const char* home;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/", "127.0.0.1", 8080},
      {"http://console.example/", "console.example", 80},
      {"HTTP://console.example/", "console.example", 80},
      {"https://console.example/", "console.example", 443},
      {"https://console.example:8443/x", "console.example", 8443},
      {"http://[::1]:9000/", "::1", 9000},
      {"not an address", "", 443},
  };
  for (const Case& c : cases) {
    mv::native::ProbeTarget target = mv::native::probeTarget(c.home);
    EXPECT_EQ(target.host, c.host) << c.home;
    EXPECT_EQ(target.port, c.port) << c.home;
  }
}

TEST(PageRules, SimulatedWakeDelay) {
  struct Case {
    const char* value;
    std::optional<int> delay;
  };
  const Case cases[] = {
      {"5", 5}, {"12s", 12}, {" 7", 7}, {"+3", 3}, {"0", std::nullopt}, {"-4", std::nullopt},
      {"soon", std::nullopt}, {"", std::nullopt}, {nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mv::native::testWakeDelay(c.value), c.delay) << (c.value ? c.value : "(unset)");
  }
}

// A listening socket on a free loopback port; closed with the object.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 4) != 0) return;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
  ~Listener() { close(fd); }
};

TEST(PageRules, ServerAnswersOnlyWhereSomethingListens) {
  Listener open;
  ASSERT_GT(open.port, 0);
  int closedPort = 0;
  {
    Listener gone;
    closedPort = gone.port;
  }
  struct Case {
    std::string host;
    int port;
    bool answers;
  };
  const Case cases[] = {
      {"127.0.0.1", open.port, true},
      {"localhost", open.port, true},
      {"127.0.0.1", closedPort, false},
      {"", open.port, false},
      {"no-such-host.invalid", open.port, false},
  };
  for (const Case& c : cases) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(mv::native::serverAnswers(c.host, c.port, 2000ms), c.answers) << c.host << ":" << c.port;
    // A refused connection is an answer at once, not after the limit.
    if (c.host == "127.0.0.1") {
      EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << c.port;
    }
  }
}

// What the system opener is given: the attacker's addresses from a page or
// a forged message never reach it as they were written.
TEST(PageRules, WhatTheOpenerGets) {
  struct Case {
    const char* given;
    const char* opened;  // empty: nothing is opened
  };
  const Case cases[] = {
      {"https://example.com/docs", "https://example.com/docs"},
      {"HTTP://Example.com/a?b=c#d", "http://Example.com/a?b=c#d"},
      {"https://example.com/a%20b", "https://example.com/a%20b"},
      {"mailto:help@example.com", "mailto:help@example.com"},
      {"mailto:help@example.com?subject=Hi", "mailto:help@example.com?subject=Hi"},
      {"mailto:x@example.com?attach=/etc/passwd", "mailto:x@example.com"},
      {"mailto:x@example.com?subject=a&Attachment=%2Fetc%2Fpasswd&body=b", "mailto:x@example.com?subject=a&body=b"},
      {"mailto:x@example.com?%61ttach=/etc/passwd", "mailto:x@example.com"},
      {"MAILTO:x@example.com?attach=/etc/passwd&attach=~/.ssh/id_rsa", "mailto:x@example.com"},
      // A line break, a tab or a space: GLib's own parser would carry them.
      {"http://evil.example/a\nfile:///etc/passwd", ""},
      {"http://evil.example/a\rb", ""},
      {"http://evil.example/a\tb", ""},
      {"http://evil.example/a b", ""},
      {"http://evil.example/a\x7f", ""},
      {" https://example.com/", ""},
      {"file:///etc/passwd", ""},
      {"tel:+1555", ""},
      {"javascript:alert(1)", ""},
      {"https://", ""},
      {"http:///etc/passwd", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(mv::native::openerAddress(c.given), c.opened);
  }
}

TEST(PageRules, BurstsBeyondAFewASecondAreDropped) {
  using Clock = mv::native::BurstLimit::Clock;
  mv::native::BurstLimit limit(3, 1s);
  Clock::time_point t0 = Clock::now();
  EXPECT_TRUE(limit.allow(t0));
  EXPECT_TRUE(limit.allow(t0 + 100ms));
  EXPECT_TRUE(limit.allow(t0 + 200ms));
  EXPECT_FALSE(limit.allow(t0 + 300ms));
  EXPECT_FALSE(limit.allow(t0 + 999ms));
  // A dropped one does not count: the first has aged out a second later.
  EXPECT_TRUE(limit.allow(t0 + 1000ms));
  EXPECT_FALSE(limit.allow(t0 + 1050ms));
  EXPECT_TRUE(limit.allow(t0 + 1100ms));
}

// The engine's folders and cookie database left open by an earlier version
// are narrowed, and each one narrowed is named for the log.
TEST(PageRules, EngineFilesNarrowed) {
  mvtest::TempDir dir;
  std::string base = dir.file("WebKit");
  std::filesystem::create_directories(base + "/data");
  std::filesystem::create_directories(base + "/cache");
  mvtest::writeText(base + "/cookies.sqlite", "");
  ::chmod(base.c_str(), 0755);
  ::chmod((base + "/data").c_str(), 0700);
  ::chmod((base + "/cache").c_str(), 0777);
  ::chmod((base + "/cookies.sqlite").c_str(), 0644);
  mv::native::PrivateData files = mv::native::makePrivateData(base);
  EXPECT_EQ(files.narrowed, (std::vector<std::string>{base, base + "/cache", base + "/cookies.sqlite"}));
  for (const auto& [path, mode] : {std::pair{base, 0700u}, {base + "/data", 0700u}, {base + "/cache", 0700u},
                                   {base + "/cookies.sqlite", 0600u}}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
  }
  EXPECT_TRUE(mv::native::makePrivateData(base).narrowed.empty());
}

}  // namespace

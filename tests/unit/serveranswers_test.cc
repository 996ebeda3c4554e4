// The wake probe without a window: its target, the simulated wake's delay,
// and the probe's answer against real sockets.
#include "native/console/recovery/serveranswers.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "support/tcp.h"
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;

// A port in the address wins; otherwise the scheme decides, in upper or lower case: 80 for http,
// 443 for https. The brackets around an IPv6 host are dropped. Text that is no address gives an
// empty host, which serverAnswers is expected to refuse.
TEST(ServerAnswers, WakeProbeTarget) {
  struct Case {
    const char* home;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {.home = "http://127.0.0.1:8080/", .host = "127.0.0.1", .port = 8080},
      {.home = "http://console.example/", .host = "console.example", .port = 80},
      {.home = "HTTP://console.example/", .host = "console.example", .port = 80},
      {.home = "https://console.example/", .host = "console.example", .port = 443},
      {.home = "https://console.example:8443/x", .host = "console.example", .port = 8443},
      {.home = "http://[::1]:9000/", .host = "::1", .port = 9000},
      {.home = "not an address", .host = "", .port = 443},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home);
    mv::native::ProbeTarget target = mv::native::probeTarget(c.home);
    EXPECT_EQ(target.host, c.host) << c.home;
    EXPECT_EQ(target.port, c.port) << c.home;
  }
}

TEST(ServerAnswers, SimulatedWakeDelay) {
  struct Case {
    const char* value;
    std::optional<int> delay;
  };
  // Leading digits count and what follows them is ignored, so "12s" is 12; a leading blank or plus
  // sign is accepted. Zero, a negative number, text without digits and a missing value all mean no
  // delay.
  const Case cases[] = {
      {.value = "5", .delay = 5},
      {.value = "12s", .delay = 12},
      {.value = " 7", .delay = 7},
      {.value = "+3", .delay = 3},
      {.value = "0", .delay = std::nullopt},
      {.value = "-4", .delay = std::nullopt},
      {.value = "soon", .delay = std::nullopt},
      {.value = "", .delay = std::nullopt},
      {.value = nullptr, .delay = std::nullopt},
  };
  for (const Case& c : cases) {
    // A null value is swapped for text because streaming a null char pointer is undefined.
    EXPECT_EQ(mv::native::testWakeDelay(c.value), c.delay) << (c.value ? c.value : "(unset)");
  }
}

TEST(ServerAnswers, OnlyWhereSomethingListens) {
  mvtest::SilentPort open;
  ASSERT_GT(open.port, 0);
  int closedPort = 0;
  {
    // The port number is copied out before this inner object goes, so the case using it finds
    // nobody listening, while open keeps its port until the test ends.
    mvtest::SilentPort gone;
    closedPort = gone.port;
  }
  struct Case {
    std::string host;
    int port;
    bool answers;
  };
  const Case cases[] = {
      {.host = "127.0.0.1", .port = open.port, .answers = true},
      {.host = "localhost", .port = open.port, .answers = true},
      {.host = "127.0.0.1", .port = closedPort, .answers = false},
      {.host = "", .port = open.port, .answers = false},
      {.host = "no-such-host.invalid", .port = open.port, .answers = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + ":" + std::to_string(c.port));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(mv::native::serverAnswers(c.host, c.port, 2000ms), c.answers) << c.host << ":" << c.port;
    // A refused connection is an answer at once, not after the limit.
    if (c.host == "127.0.0.1") {
      // The bound lies below the 2000 ms limit, so a probe that sat out its limit would fail here.
      // Only the numeric address is timed, which leaves name lookup out.
      EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << c.port;
    }
  }
}

}  // namespace

#include "hub/hubstate.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "hub/watchdog.h"
#include "support/fake_hub.h"
#include "support/fake_service.h"
#include "support/memory.h"
#include "support/preconditions.h"
#include "support/temp_dir.h"

namespace mv {
namespace {

using mvtest::FakeHub;
using mvtest::FakeServiceManager;
using mvtest::TempDir;
using mvtest::writeText;

TEST(HubStateDir, FirstHitWins) {
  struct Case {
    const char* name;
    const char* env;
    const char* userEnv;  // nullptr: no file
    std::string want;
  };
  const Case cases[] = {
      {.name = "environment", .env = "/srv/state", .userEnv = "MIRRAVEL_STATE=/from/file\n", .want = "/srv/state"},
      {.name = "empty environment falls through", .env = "", .userEnv = "MIRRAVEL_STATE=/from/file\n",
       .want = "/from/file"},
      {.name = "empty line value passed over", .env = nullptr,
       .userEnv = "MIRRAVEL_STATE=\nMIRRAVEL_STATE=/second\n", .want = "/second"},
      {.name = "first value wins", .env = nullptr,
       .userEnv = "OTHER=1\nMIRRAVEL_STATE=/first\nMIRRAVEL_STATE=/second", .want = "/first"},
      {.name = "trimmed, quotes kept", .env = nullptr, .userEnv = "  MIRRAVEL_STATE=\"/q u\"\r\n",
       .want = "\"/q u\""},
      {.name = "blank after trim", .env = nullptr, .userEnv = "MIRRAVEL_STATE=   \n", .want = "/home/u/.mirravel"},
      {.name = "prefix must start the line", .env = nullptr, .userEnv = "#MIRRAVEL_STATE=/x\n",
       .want = "/home/u/.mirravel"},
      {.name = "no file", .env = nullptr, .userEnv = nullptr, .want = "/home/u/.mirravel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.userEnv) writeText(dir.file("user.env"), c.userEnv);
    EXPECT_EQ(hubStateDir(c.env, dir.file("user.env"), "/home/u"), c.want);
  }
  EXPECT_EQ(hubStateDir(nullptr, "/nonexistent/user.env", ""), ".mirravel");
}

class HubStateTest : public ::testing::Test {
 protected:
  // The members are built in this order and taken down in reverse. The folder comes first because
  // paths in it are used below, and the hub comes last because it is given the channel and the
  // service.
  TempDir dir;
  FakeServiceManager manager;
  Logger log{dir.file("menubar.log")};
  HubService service{manager, log};
  HubChannel channel{dir.file("control.sock")};
  HubState hub{dir.path(), channel, service};
};

TEST_F(HubStateTest, LinkState) {
  const auto t = parseRfc3339("2025-03-01T10:00:00.250+01:00");
  // A linked file of size bytes whose device comes last: a file read only
  // in part is not linked.
  auto padded = [](size_t size) {
    const std::string head = R"({"pad":")", tail = R"(","device":{"id":"d1","token":"t"}})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  const std::string oneBuffer = padded(4096), twoBuffers = padded(8192), longer = padded(10000);
  struct Case {
    const char* name;
    const char* stateJson;  // nullptr: no file
    LinkState want;
  };
  const Case cases[] = {
      {.name = "linked", .stateJson = R"({"device":{"id":"d1","token":"t","unknownSince":""},"other":5})",
       .want = {true, {}}},
      {.name = "no unknownSince member", .stateJson = R"({"device":{"id":"d1","token":"t"}})", .want = {true, {}}},
      {.name = "dropped at T",
       .stateJson = R"({"device":{"id":"d1","token":"t","unknownSince":"2025-03-01T10:00:00.250+01:00"}})",
       .want = {false, t}},
      {.name = "dropped, time unreadable",
       .stateJson = R"({"device":{"id":"d1","token":"t","unknownSince":"last week"}})", .want = {false, {}}},
      {.name = "no token", .stateJson = R"({"device":{"id":"d1","token":""}})", .want = {false, {}}},
      {.name = "no id", .stateJson = R"({"device":{"token":"t"}})", .want = {false, {}}},
      {.name = "no device", .stateJson = R"({})", .want = {false, {}}},
      {.name = "id of the wrong type", .stateJson = R"({"device":{"id":7,"token":"t"}})", .want = {false, {}}},
      {.name = "device of the wrong type", .stateJson = R"({"device":"d1"})", .want = {false, {}}},
      {.name = "torn", .stateJson = R"({"device":{"id":"d1","tok)", .want = {false, {}}},
      {.name = "empty", .stateJson = "", .want = {false, {}}},
      {.name = "missing", .stateJson = nullptr, .want = {false, {}}},
      {.name = "4096 bytes", .stateJson = oneBuffer.c_str(), .want = {true, {}}},
      {.name = "8192 bytes", .stateJson = twoBuffers.c_str(), .want = {true, {}}},
      {.name = "10000 bytes", .stateJson = longer.c_str(), .want = {true, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(dir.file("state.json").c_str());
    if (c.stateJson) writeText(dir.file("state.json"), c.stateJson);
    LinkState got = hub.linkState();
    EXPECT_EQ(got.linked, c.want.linked);
    EXPECT_EQ(got.since, c.want.since);
    EXPECT_EQ(hub.paired(), c.want.linked);
  }
}

TEST_F(HubStateTest, DescribeRows) {
  const char* linked = R"({"device":{"id":"d1","token":"t"}})";
  struct Case {
    const char* name;
    bool loaded;
    const char* stateJson;
    bool socket;
    const char* connectionJson;  // nullptr: no file
    Status want;
  };
  const Case cases[] = {
      {.name = "stopped", .loaded = false, .stateJson = linked, .socket = true,
       .connectionJson = R"({"connected":true,"name":"Ann"})",
       .want = {"The hub is stopped (Restart the hub to start it)", false}},
      {.name = "not linked", .loaded = true, .stateJson = "{}", .socket = true,
       .connectionJson = R"({"connected":true,"name":"Ann"})", .want = {"Not linked to an account yet", false}},
      {.name = "starting", .loaded = true, .stateJson = linked, .socket = false,
       .connectionJson = R"({"connected":true,"name":"Ann"})", .want = {"The hub is starting…", false}},
      {.name = "no connection file", .loaded = true, .stateJson = linked, .socket = true,
       .connectionJson = nullptr, .want = {"Connecting to Mirravel…", false}},
      {.name = "not connected", .loaded = true, .stateJson = linked, .socket = true,
       .connectionJson = R"({"connected":false,"name":"Ann"})", .want = {"Connecting to Mirravel…", false}},
      {.name = "connected of the wrong type", .loaded = true, .stateJson = linked, .socket = true,
       .connectionJson = R"({"connected":"yes"})", .want = {"Connecting to Mirravel…", false}},
      {.name = "connected, no name", .loaded = true, .stateJson = linked, .socket = true,
       .connectionJson = R"({"connected":true,"name":""})", .want = {"Connected", true}},
      {.name = "connected as", .loaded = true, .stateJson = linked, .socket = true,
       .connectionJson = R"({"connected":true,"name":"Ann \"A\" Lee"})",
       .want = {"Connected as “Ann \"A\" Lee”", true}},
      {.name = "bad bytes in the name", .loaded = true, .stateJson = linked, .socket = true,
       .connectionJson = "{\"connected\":true,\"name\":\"Ann\xff Lee\"}",
       .want = {"Connected as “Ann\xEF\xBF\xBD Lee”", true}},
      {.name = "half-written keeps the last reading", .loaded = true, .stateJson = linked, .socket = true,
       .connectionJson = R"({"connected":false,"na)", .want = {"Connected as “Ann\xEF\xBF\xBD Lee”", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manager.loaded = c.loaded;
    writeText(dir.file("state.json"), c.stateJson);
    ::unlink(dir.file("connection.json").c_str());
    if (c.connectionJson) writeText(dir.file("connection.json"), c.connectionJson);
    std::optional<FakeHub> socket;
    if (c.socket) socket.emplace(dir.file("control.sock"), mvtest::FakeReply{"", true, {}, false});
    Status got = hub.describe();
    EXPECT_EQ(got.text, c.want.text);
    EXPECT_EQ(got.connected, c.want.connected);
  }
}

// The hub rewrites state.json in place: a reader may find it empty or cut
// short. Each step writes the file (or leaves it, or removes it) and reads.
TEST_F(HubStateTest, HalfWrittenStateKeepsTheLastGoodReading) {
  const std::string linked = R"({"device":{"id":"d1","token":"t"}})";
  const std::string dropped = R"({"device":{"id":"d1","token":"t","unknownSince":"2025-03-01T10:00:00Z"})"
                              "}";
  const auto t = parseRfc3339("2025-03-01T10:00:00Z");
  const std::string leave = "(leave)", remove = "(remove)";
  struct Step {
    std::string write;
    bool linked;
    std::optional<WallTime> since;
    bool unknown;
  };
  const Step steps[] = {
      {.write = linked, .linked = true, .since = {}, .unknown = false},
      {.write = linked.substr(0, linked.size() / 2), .linked = true, .since = {}, .unknown = true},
      {.write = leave, .linked = true, .since = {}, .unknown = true},  // torn for good: still the last reading
      {.write = "", .linked = true, .since = {}, .unknown = true},
      // After a torn reading a new text is believed once it reads the same twice.
      {.write = dropped, .linked = true, .since = {}, .unknown = true},
      {.write = leave, .linked = false, .since = t, .unknown = false},
      {.write = dropped.substr(0, 20), .linked = false, .since = t, .unknown = true},
      {.write = linked, .linked = false, .since = t, .unknown = true},
      {.write = leave, .linked = true, .since = {}, .unknown = false},
      {.write = leave, .linked = true, .since = {}, .unknown = false},
      {.write = dropped, .linked = false, .since = t, .unknown = false},  // no doubt: believed at once
      {.write = remove, .linked = false, .since = {}, .unknown = false},  // missing says not linked
      {.write = "{\"device\":{", .linked = false, .since = {}, .unknown = true},  // nothing good to keep
      {.write = linked, .linked = false, .since = {}, .unknown = true},
      {.write = leave, .linked = true, .since = {}, .unknown = false},
  };
  int i = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE("step " + std::to_string(++i));
    if (step.write == remove) {
      ::unlink(dir.file("state.json").c_str());
    } else if (step.write != leave) {
      writeText(dir.file("state.json"), step.write);
    }
    LinkState got = hub.linkState();
    EXPECT_EQ(got.linked, step.linked);
    EXPECT_EQ(got.since, step.since);
    EXPECT_EQ(got.unknown, step.unknown);
  }
}

TEST_F(HubStateTest, UnreadableStateIsLinkedToTheWatchdog) {
  struct Case {
    const char* name;
    std::vector<const char*> writes;  // in turn, each read once; nullptr removes the file
    bool loaded;
    int want;
  };
  const char* torn = R"({"device":{"id":"d1","to)";
  const Case cases[] = {
      {.name = "linked", .writes = {R"({"device":{"id":"d1","token":"t"}})"}, .loaded = true, .want = healthFailing},
      {.name = "torn, never read before", .writes = {torn}, .loaded = true, .want = healthFailing},
      {.name = "torn after unlinked", .writes = {"{}", torn}, .loaded = true, .want = healthFailing},
      {.name = "oversized", .writes = {"(large)"}, .loaded = true, .want = healthFailing},
      {.name = "torn, not loaded", .writes = {torn}, .loaded = false, .want = healthIgnore},
      {.name = "not linked", .writes = {"{}"}, .loaded = true, .want = healthIgnore},
      {.name = "missing", .writes = {nullptr}, .loaded = true, .want = healthIgnore},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HubState fresh{dir.path(), channel, service};
    manager.loaded = c.loaded;
    for (const char* text : c.writes) {
      ::unlink(dir.file("state.json").c_str());
      if (text && std::string_view(text) == "(large)") {
        writeText(dir.file("state.json"), "");
        ASSERT_EQ(::truncate(dir.file("state.json").c_str(), kMaxStateFile + 1), 0);
      } else if (text) {
        writeText(dir.file("state.json"), text);
      }
      fresh.linkState();
    }
    // No socket: the hub does not answer.
    EXPECT_EQ(probeHub(channel, fresh, service), c.want);
  }
}

TEST_F(HubStateTest, OversizedStateFileIsRefusedUnreadWithOneLine) {
  if (!mvtest::resetPeakMemory()) SKIP_OR_FAIL_UNDER_CI("no peak memory to reset in /proc/self");
  HubState logged{dir.path(), channel, service, &log};
  const std::string path = dir.file("state.json");
  writeText(path, R"({"device":{"id":"d1","token":"t"}})");
  ASSERT_TRUE(logged.linkState().linked);
  // 200 MB that take no room: a sparse file.
  ASSERT_EQ(::truncate(path.c_str(), 200'000'000), 0);
  const long before = *mvtest::statusKiB("VmRSS");
  for (int i = 0; i < 3; ++i) {
    LinkState got = logged.linkState();
    EXPECT_TRUE(got.linked);
    EXPECT_TRUE(got.unknown);
  }
  EXPECT_FALSE(readJSON(path).has_value());
  EXPECT_LT(*mvtest::statusKiB("VmHWM") - before, 4 << 10) << "KiB at the peak";
  const std::string line = "hub state: " + path + " holds 200000000 bytes, more than 1048576: not read\n";
  auto count = [&] {
    std::string text = mvtest::readText(log.path());
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(), 1u);
  // Back under the limit (believed once it reads the same twice) and over
  // it again: said again, once.
  writeText(path, R"({"device":{"id":"d1","token":"t"}})");
  logged.linkState();
  EXPECT_FALSE(logged.linkState().unknown);
  ASSERT_EQ(::truncate(path.c_str(), 200'000'000), 0);
  logged.linkState();
  logged.linkState();
  EXPECT_EQ(count(), 2u);
}

}  // namespace
}  // namespace mv

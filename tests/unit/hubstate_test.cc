#include "hub/hubstate.h"

#include <gtest/gtest.h>

#include "support/fake_hub.h"
#include "support/fake_service.h"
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

}  // namespace
}  // namespace mv

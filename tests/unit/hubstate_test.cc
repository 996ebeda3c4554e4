/*
 * Checks what is read from the hub's state folder and how it is put into words. hubStateDir finds
 * the folder, linkState and paired read state.json in it, and describe joins that with the
 * service, the control socket and connection.json. Each case writes the files anew and asks again
 * through the same HubState, so answers must follow the files and not an earlier read.
 */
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
  // The order is the environment, then the first line of the file with a value left after
  // trimming, then ".mirravel" in the home folder. An empty value at one step moves on to the
  // next.
  const Case cases[] = {
      {"environment", "/srv/state", "MIRRAVEL_STATE=/from/file\n", "/srv/state"},
      {"empty environment falls through", "", "MIRRAVEL_STATE=/from/file\n", "/from/file"},
      {"empty line value passed over", nullptr, "MIRRAVEL_STATE=\nMIRRAVEL_STATE=/second\n", "/second"},
      {"first value wins", nullptr, "OTHER=1\nMIRRAVEL_STATE=/first\nMIRRAVEL_STATE=/second", "/first"},
      {"trimmed, quotes kept", nullptr, "  MIRRAVEL_STATE=\"/q u\"\r\n", "\"/q u\""},
      {"blank after trim", nullptr, "MIRRAVEL_STATE=   \n", "/home/u/.mirravel"},
      {"prefix must start the line", nullptr, "#MIRRAVEL_STATE=/x\n", "/home/u/.mirravel"},
      {"no file", nullptr, nullptr, "/home/u/.mirravel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.userEnv) writeText(dir.file("user.env"), c.userEnv);
    EXPECT_EQ(hubStateDir(c.env, dir.file("user.env"), "/home/u"), c.want);
  }
  // With an empty home the result is a relative path, not "/.mirravel".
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
    // The two ends take 8 and 35 bytes, so a size of 4096 gets 4053 filler bytes. The size must be
    // at least 43, or the subtraction would wrap around.
    const std::string head = R"({"pad":")", tail = R"(","device":{"id":"d1","token":"t"}})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  // Named variables, because the table keeps only their c_str() pointers and the texts must
  // outlive it.
  const std::string oneBuffer = padded(4096), twoBuffers = padded(8192), longer = padded(10000);
  struct Case {
    const char* name;
    const char* stateJson;  // nullptr: no file
    LinkState want;
  };
  // Linked needs an id and a token, both non-empty strings, and no unknownSince text. A text there
  // means dropped even if its time cannot be read; then since stays empty. A broken or missing
  // file reads as not linked.
  const Case cases[] = {
      {"linked", R"({"device":{"id":"d1","token":"t","unknownSince":""},"other":5})", {true, {}}},
      {"no unknownSince member", R"({"device":{"id":"d1","token":"t"}})", {true, {}}},
      {"dropped at T", R"({"device":{"id":"d1","token":"t","unknownSince":"2025-03-01T10:00:00.250+01:00"}})",
       {false, t}},
      {"dropped, time unreadable", R"({"device":{"id":"d1","token":"t","unknownSince":"last week"}})",
       {false, {}}},
      {"no token", R"({"device":{"id":"d1","token":""}})", {false, {}}},
      {"no id", R"({"device":{"token":"t"}})", {false, {}}},
      {"no device", R"({})", {false, {}}},
      {"id of the wrong type", R"({"device":{"id":7,"token":"t"}})", {false, {}}},
      {"device of the wrong type", R"({"device":"d1"})", {false, {}}},
      {"torn", R"({"device":{"id":"d1","tok)", {false, {}}},
      {"empty", "", {false, {}}},
      {"missing", nullptr, {false, {}}},
      {"4096 bytes", oneBuffer.c_str(), {true, {}}},
      {"8192 bytes", twoBuffers.c_str(), {true, {}}},
      {"10000 bytes", longer.c_str(), {true, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(dir.file("state.json").c_str());
    if (c.stateJson) writeText(dir.file("state.json"), c.stateJson);
    LinkState got = hub.linkState();
    EXPECT_EQ(got.linked, c.want.linked);
    EXPECT_EQ(got.since, c.want.since);
    // paired must agree with linkState for the same file.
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
  // The checks come in order: service loaded, linked, socket answering, connected. The first three
  // rows leave the later conditions good, so a wrong order would show another text.
  const Case cases[] = {
      {"stopped", false, linked, true, R"({"connected":true,"name":"Ann"})",
       {"The hub is stopped (Restart the hub to start it)", false}},
      {"not linked", true, "{}", true, R"({"connected":true,"name":"Ann"})", {"Not linked to an account yet", false}},
      {"starting", true, linked, false, R"({"connected":true,"name":"Ann"})", {"The hub is starting…", false}},
      {"no connection file", true, linked, true, nullptr, {"Connecting to Mirravel…", false}},
      {"not connected", true, linked, true, R"({"connected":false,"name":"Ann"})", {"Connecting to Mirravel…", false}},
      {"connected of the wrong type", true, linked, true, R"({"connected":"yes"})", {"Connecting to Mirravel…", false}},
      {"connected, no name", true, linked, true, R"({"connected":true,"name":""})", {"Connected", true}},
      {"connected as", true, linked, true, R"({"connected":true,"name":"Ann \"A\" Lee"})",
       {"Connected as “Ann \"A\" Lee”", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manager.loaded = c.loaded;
    writeText(dir.file("state.json"), c.stateJson);
    ::unlink(dir.file("connection.json").c_str());
    if (c.connectionJson) writeText(dir.file("connection.json"), c.connectionJson);
    // Lives for one row, so a row without a socket does not meet the listener of the row before.
    std::optional<FakeHub> socket;
    if (c.socket) socket.emplace(dir.file("control.sock"), mvtest::FakeReply{"", true, {}, false});
    Status got = hub.describe();
    EXPECT_EQ(got.text, c.want.text);
    EXPECT_EQ(got.connected, c.want.connected);
  }
}

}  // namespace
}  // namespace mv

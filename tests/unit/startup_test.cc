#include "app/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>

#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace mv {
namespace {

using mvtest::fileExists;
using mvtest::readText;
using mvtest::TempDir;
using mvtest::writeText;

// An argument matches as a whole: "--window=1" does not count as "--window". The program's own
// path in argv[0] is not part of the set.
TEST(ArgSet, WholeArgumentsOnly) {
  const char* argv[] = {"/path/mirravel-desktop", "--status", "-login", "--window=1", "x"};
  ArgSet args(5, argv);
  EXPECT_TRUE(args.has("--status"));
  EXPECT_FALSE(args.has("--login"));
  EXPECT_TRUE(args.has("-login"));  // kept, but no flag of ours
  EXPECT_FALSE(args.has("--window"));
  EXPECT_FALSE(args.has("/path/mirravel-desktop"));
}

class StartupTest : public ::testing::Test {
 protected:
  TempDir dir;
  App app{resolveFolders(dir.path(), dir.file("state")), ArgSet(),
          std::make_unique<mvtest::FakeServiceManager>()};
  void SetUp() override {
    makeFolders(app.folders.support);
    makeFolders(app.folders.log);
    makeFolders(app.folders.state);
  }
};

TEST_F(StartupTest, SingleInstanceLock) {
  const std::string path = lockPath(app.folders);
  {
    InstanceLock first(path, false), second(path, false);
    EXPECT_EQ(first.take(), LockTake::Held);
    EXPECT_EQ(second.take(), LockTake::Taken);
    EXPECT_FALSE(second.held());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  InstanceLock again(path, false);
  EXPECT_EQ(again.take(), LockTake::Held);
}

// A home that cannot be written keeps its earlier lock file, which still
// locks through a read-only descriptor; a lock file that cannot be opened
// at all is Unavailable, which the launcher does not take for "nobody runs".
TEST_F(StartupTest, LockThatCannotBeWritten) {
  const std::string path = lockPath(app.folders);
  writeText(path, "");
  ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
  if (::geteuid() != 0) {  // root opens it read-write anyway
    InstanceLock first(path, false), second(path, false);
    EXPECT_EQ(first.take(), LockTake::Held);
    EXPECT_EQ(second.take(), LockTake::Taken);
  }
  // The run folder is a plain file: nothing can be opened under it.
  writeText(dir.file("plain-file"), "");
  InstanceLock blocked(dir.file("plain-file") + "/menubar.lock", false);
  EXPECT_EQ(blocked.take(), LockTake::Unavailable);
  EXPECT_FALSE(blocked.held());
  EXPECT_EQ(blocked.why(), "Not a directory");
}

// The lock file, or its whole folder, removed under the instance: the next
// look takes the lock again at the path, so a later launch is kept out;
// another process in the path's place keeps its own.
TEST_F(StartupTest, RemovedLockIsTakenAgain) {
  const std::string path = lockPath(app.folders);
  InstanceLock lock(path, false);
  ASSERT_EQ(lock.take(), LockTake::Held);
  EXPECT_EQ(lock.keep(), InstanceLock::Keep::Kept);

  ::unlink(path.c_str());
  InstanceLock later(path, false);
  EXPECT_EQ(lock.keep(), InstanceLock::Keep::Remade);
  EXPECT_EQ(later.take(), LockTake::Taken);
  EXPECT_EQ(lock.keep(), InstanceLock::Keep::Kept);

  std::filesystem::remove_all(app.folders.run);
  EXPECT_EQ(lock.keep(), InstanceLock::Keep::Remade);
  EXPECT_EQ(later.take(), LockTake::Taken);

  // Replaced by a file another process holds: the instance keeps what it
  // holds and says so, until the other lets go.
  ::unlink(path.c_str());
  InstanceLock other(path, false);
  ASSERT_EQ(other.take(), LockTake::Held);
  EXPECT_EQ(lock.keep(), InstanceLock::Keep::Taken);
  EXPECT_TRUE(lock.held());
  other = InstanceLock(path, false);
  EXPECT_EQ(lock.keep(), InstanceLock::Keep::Remade);
}

// In the runtime folder only our own folder is made again: the runtime
// folder gone means the session is.
TEST_F(StartupTest, RuntimeFolderIsNeverMadeAgain) {
  std::string runtime = dir.file("runtime");
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  std::string path = runtime + "/mirravel/menubar.lock";
  ASSERT_TRUE(remakeRunFolder(runtime + "/mirravel", true));
  InstanceLock lock(path, true);
  ASSERT_EQ(lock.take(), LockTake::Held);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01600u);
  std::filesystem::remove_all(runtime + "/mirravel");
  EXPECT_EQ(lock.keep(), InstanceLock::Keep::Remade);
  EXPECT_EQ(std::filesystem::status(runtime + "/mirravel").permissions(), std::filesystem::perms::owner_all);
  std::filesystem::remove_all(runtime);
  EXPECT_EQ(lock.keep(), InstanceLock::Keep::Unavailable);
  EXPECT_FALSE(std::filesystem::exists(runtime));
}

// The marker means off, so a fresh state folder without one counts as starting at login.
TEST_F(StartupTest, StartAtLoginMarker) {
  EXPECT_TRUE(startsAtLogin(app.folders));
  setStartAtLogin(app, false);
  EXPECT_FALSE(startsAtLogin(app.folders));
  EXPECT_EQ(readText(loginOffMarker(app.folders)), "off\n");
  setStartAtLogin(app, true);
  setStartAtLogin(app, true);  // removing a missing marker is fine
  EXPECT_TRUE(startsAtLogin(app.folders));
  std::string log = readText(app.log.path());
  EXPECT_NE(log.find("] start when I log in: false\n"), std::string::npos);
  EXPECT_NE(log.find("] start when I log in: true\n"), std::string::npos);
}

struct CountingWindow final : WindowControl {
  int shown = 0;
  void showWindow(bool evenUnlinked) override {
    EXPECT_FALSE(evenUnlinked);
    ++shown;
  }
};

// utimes wants whole seconds and the remaining microseconds: 1500000 becomes 1 and 500000. Access
// and modification time are both set. The function returns void because ASSERT_EQ needs that.
void setModified(const std::string& path, WallTime t) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  timeval times[2] = {{us / 1000000, us % 1000000}, {us / 1000000, us % 1000000}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

TEST_F(StartupTest, PairingPageOpensOncePerDrop) {
  const WallTime dropped = *parseRfc3339("2025-06-01T12:00:00Z");
  struct Case {
    const char* name;
    const char* stateJson;
    std::optional<WallTime> markerWritten;  // nullopt: no marker
    int wantShown;
  };
  const Case cases[] = {
      {.name = "linked", .stateJson = R"({"device":{"id":"d","token":"t"}})", .markerWritten = std::nullopt,
       .wantShown = 0},
      {.name = "never linked, no marker", .stateJson = "{}", .markerWritten = std::nullopt, .wantShown = 1},
      {.name = "never linked, marker from long ago", .stateJson = "{}", .markerWritten = WallTime{},
       .wantShown = 0},
      {.name = "dropped after the marker",
       .stateJson = R"({"device":{"id":"d","token":"t","unknownSince":"2025-06-01T12:00:00Z"}})",
       .markerWritten = dropped - std::chrono::hours(1), .wantShown = 1},
      {.name = "dropped before the marker",
       .stateJson = R"({"device":{"id":"d","token":"t","unknownSince":"2025-06-01T12:00:00Z"}})",
       .markerWritten = dropped + std::chrono::seconds(1), .wantShown = 0},
      {.name = "marker written at the drop",
       .stateJson = R"({"device":{"id":"d","token":"t","unknownSince":"2025-06-01T12:00:00Z"}})",
       .markerWritten = dropped, .wantShown = 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(app.folders.state + "/state.json", c.stateJson);
    std::string marker = pairingMarker(app.folders);
    ::unlink(marker.c_str());
    if (c.markerWritten) {
      writeText(marker, "x");
      setModified(marker, *c.markerWritten);
    }
    CountingWindow window;
    checkPairing(app, window);
    checkPairing(app, window);  // the second pass finds the marker fresh
    EXPECT_EQ(window.shown, c.wantShown);
    if (c.wantShown) {
      EXPECT_TRUE(parseRfc3339(readText(marker)).has_value()) << readText(marker);
    }
  }
}

TEST_F(StartupTest, HalfWrittenStateOpensNoPairingPage) {
  const std::string linked = R"({"device":{"id":"d","token":"t"}})";
  struct Case {
    const char* name;
    std::vector<std::string> reads;  // state.json at each pass, in turn
  };
  const Case cases[] = {
      {.name = "torn at the first pass", .reads = {linked.substr(0, 12)}},
      {.name = "empty at the first pass", .reads = {""}},
      {.name = "linked, then torn", .reads = {linked, linked.substr(0, 12), ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App fresh{app.folders, ArgSet(), std::make_unique<mvtest::FakeServiceManager>()};
    ::unlink(pairingMarker(fresh.folders).c_str());
    CountingWindow window;
    for (const auto& text : c.reads) {
      writeText(fresh.folders.state + "/state.json", text);
      checkPairing(fresh, window);
    }
    EXPECT_EQ(window.shown, 0);
    EXPECT_FALSE(fileExists(pairingMarker(fresh.folders)));
  }
}

}  // namespace
}  // namespace mv

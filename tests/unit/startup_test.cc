/*
 * Checks the steps of start-up on temporary folders: reading flags, making private folders, taking
 * the single-instance lock, and deciding on login start and the pairing page. Start at login and
 * the pairing page keep their state in small marker files, so the tests write, age or remove these
 * and then look at what the functions return, log or show. The fixture gives its tests an App over
 * a fake service manager and makes the folders first, since they write into them directly.
 */
#include "app/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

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

// The log and support folders are this user's alone, whatever the umask;
// a folder left open by an earlier version is narrowed and says so.
TEST(PrivateFolders, MadeOrNarrowedTo0700) {
  TempDir dir;
  // With no umask to take bits away, a mode of 0700 has to come from makePrivateFolder itself.
  mode_t before = ::umask(0);
  struct Case {
    const char* name;
    int existing;  // the folder's mode beforehand, or -1 for none
    PrivateFolder result;
  };
  const Case cases[] = {
      {"new", -1, PrivateFolder::Made},
      {"already private", 0700, PrivateFolder::Made},
      {"open to others", 0755, PrivateFolder::Narrowed},
      {"open to all", 0777, PrivateFolder::Narrowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last folder has parents that do not exist yet, so the "new" case also covers making
    // those.
    std::string path = dir.file(std::string("Library/") + c.name + "/Mirravel");
    if (c.existing >= 0) {
      ASSERT_TRUE(makeFolders(path));
      ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.existing)), 0);
    }
    EXPECT_EQ(makePrivateFolder(path), c.result);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
  // Not a folder: nothing is made or changed.
  writeText(dir.file("plain"), "x");
  EXPECT_EQ(makePrivateFolder(dir.file("plain")), PrivateFolder::Failed);
  ::umask(before);
}

TEST_F(StartupTest, SingleInstanceLock) {
  // Both takes happen in one process, so the second is refused only if the lock belongs to the
  // open file and not to the process.
  UniqueFd first, second;
  EXPECT_TRUE(takeLock(app.folders, first));
  EXPECT_FALSE(takeLock(app.folders, second));
  EXPECT_EQ(second.get(), -1);
  struct stat st {};
  ASSERT_EQ(::stat((app.folders.support + "/menubar.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Closing the descriptor gives up the lock; the file stays behind and does not block the next
  // take.
  first.reset();
  EXPECT_TRUE(takeLock(app.folders, second));

  // A lock file that cannot be opened: run anyway, without a lock.
  Folders broken = app.folders;
  // A plain file stands where the folder should be, so no lock file can be opened beneath it.
  broken.support = dir.file("plain-file");
  writeText(broken.support, "");
  UniqueFd none;
  EXPECT_TRUE(takeLock(broken, none));
  // True alone does not mean the lock is held; the descriptor of -1 tells this case apart.
  EXPECT_EQ(none.get(), -1);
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
  // The page opens when there is no marker or when the device was dropped after the marker was
  // written; equal times count as already shown. A device never linked has no drop time, so even a
  // marker from the epoch is enough to keep the page closed.
  const Case cases[] = {
      {"linked", R"({"device":{"id":"d","token":"t"}})", std::nullopt, 0},
      {"never linked, no marker", "{}", std::nullopt, 1},
      {"never linked, marker from long ago", "{}", WallTime{}, 0},
      {"dropped after the marker", R"({"device":{"id":"d","token":"t","unknownSince":"2025-06-01T12:00:00Z"}})",
       dropped - std::chrono::hours(1), 1},
      {"dropped before the marker", R"({"device":{"id":"d","token":"t","unknownSince":"2025-06-01T12:00:00Z"}})",
       dropped + std::chrono::seconds(1), 0},
      {"marker written at the drop", R"({"device":{"id":"d","token":"t","unknownSince":"2025-06-01T12:00:00Z"}})",
       dropped, 0},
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
    // The first pass has written the marker with the current time, which is later than the drop,
    // so the count must not reach 2.
    checkPairing(app, window);  // the second pass finds the marker fresh
    EXPECT_EQ(window.shown, c.wantShown);
    if (c.wantShown) {
      // The marker was "x" or missing before, so a readable time proves that checkPairing wrote it
      // anew.
      EXPECT_TRUE(parseRfc3339(readText(marker)).has_value()) << readText(marker);
    }
  }
}

}  // namespace
}  // namespace mv

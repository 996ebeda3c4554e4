/*
 * Takes downloads from start to finish in real temporary folders. startDownloadWork gives a work
 * folder and a file path in it, the test writes that file in WebKit's place, and
 * finishDownloadWork puts it under a free name or reports an error; dropDownloadWork gives up
 * instead. A DownloadWork value holds the lock on its folder, so emptying it plays a run that was
 * killed, whose folder is then left to clearStaleDownloadWork. The last test looks up the user's
 * folder in child processes, as the answer depends on the environment.
 */
#include "native/console/downloads/downloadclaim.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "support/temp_dir.h"

namespace mv::native {
namespace {

namespace fs = std::filesystem;
using mvtest::readText;
using mvtest::writeText;

// Sorted because a directory iterator gives no set order and the tests compare whole lists. Hidden
// names are included, so a forgotten work folder shows up as an extra entry.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// WebKit's part, as it leaves things on success: the file, and the empty
// backup of its work file that GLib may leave beside it.
DownloadWork written(const std::string& folder, const std::string& suggested, const std::string& content) {
  DownloadWork work = startDownloadWork(folder, suggested);
  if (!work.folder.empty()) {
    writeText(work.file, content);
    writeText(work.file + ".wkdownload~", "");
  }
  return work;
}

TEST(DownloadClaim, TheFileTakesAFreeNameWithoutTouchingWhatIsThere) {
  mvtest::TempDir root;
  std::string folder = root.file("Downloads");
  std::string outside = root.file("outside");
  struct Case {
    const char* what;
    std::string suggested;
    std::function<void()> plant;
    std::string claimed;  // the name, or empty when saving must fail
  };
  // The length rows rest on a limit of 255 bytes per name. 246 + 4 makes 250, and the four bytes
  // of " (2)" bring it to 254, which fits; 251 + 4 is 255 already, so the numbered name would need
  // 259 and saving must fail. A link counts as taken even when it dangles. Leftovers ending in
  // .wkdownload are other names and don't block f.txt.
  const Case cases[] = {
      {.what = "nothing there", .suggested = "f.txt", .plant = [] {}, .claimed = "f.txt"},
      {.what = "a file of that name", .suggested = "f.txt", .plant = [&] { writeText(folder + "/f.txt", "old"); },
       .claimed = "f (2).txt"},
      {.what = "a link to a file outside", .suggested = "f.txt",
       .plant = [&] { fs::create_symlink(outside + "/target", folder + "/f.txt"); }, .claimed = "f (2).txt"},
      {.what = "a dangling link", .suggested = "f.txt",
       .plant = [&] { fs::create_symlink(outside + "/new", folder + "/f.txt"); }, .claimed = "f (2).txt"},
      {.what = "WebKit's work file left over", .suggested = "f.txt",
       .plant = [&] { writeText(folder + "/f.txt.wkdownload", "old"); }, .claimed = "f.txt"},
      {.what = "its backup left over", .suggested = "f.txt",
       .plant = [&] { writeText(folder + "/f.txt.wkdownload~", "old"); }, .claimed = "f.txt"},
      {.what = "a link where the work file went", .suggested = "f.txt",
       .plant = [&] { fs::create_symlink(outside + "/target", folder + "/f.txt.wkdownload"); },
       .claimed = "f.txt"},
      {.what = "255 bytes", .suggested = std::string(251, 'x') + ".txt", .plant = [] {},
       .claimed = std::string(251, 'x') + ".txt"},
      {.what = "250 bytes, taken", .suggested = std::string(246, 'x') + ".txt",
       .plant = [&] { writeText(folder + "/" + std::string(246, 'x') + ".txt", "old"); },
       .claimed = std::string(246, 'x') + " (2).txt"},
      {.what = "255 bytes, taken: numbered it is too long", .suggested = std::string(251, 'x') + ".txt",
       .plant = [&] { writeText(folder + "/" + std::string(251, 'x') + ".txt", "old"); }, .claimed = ""},
      {.what = "longer than the file system takes", .suggested = std::string(300, 'x'), .plant = [] {},
       .claimed = ""},
      {.what = "every name up to 999", .suggested = "f.txt",
       .plant = [&] {
         // f.txt and the numbers 2 to 999 make 999 files, so the last candidate, "f (999).txt", is
         // taken too and the claim must fail instead of overwriting it.
         writeText(folder + "/f.txt", "old");
         for (int n = 2; n <= 999; ++n) writeText(folder + "/f (" + std::to_string(n) + ").txt", "old");
       },
       .claimed = ""},
  };
  // A failed ASSERT ends its row, not the rows after it.
  auto check = [&](const Case& c) {
    fs::remove_all(folder);
    fs::remove_all(outside);
    fs::create_directories(folder);
    fs::create_directories(outside);
    writeText(outside + "/target", "keep me");
    c.plant();
    // Taken before the work starts, so it can't contain the work folder; the comparisons below
    // thus also catch one left behind.
    auto before = namesIn(folder);
    DownloadWork work = written(folder, c.suggested, "new");
    // The work must start even when the final name can't be had: too long or taken comes out only
    // at the finish.
    ASSERT_FALSE(work.folder.empty()) << work.error;
    EXPECT_EQ(fs::path(work.folder).parent_path(), folder);
    DownloadClaim claim = finishDownloadWork(work, folder, c.suggested);
    EXPECT_FALSE(fs::exists(work.folder));
    if (c.claimed.empty()) {
      EXPECT_EQ(claim.path, "");
      EXPECT_NE(claim.error.find("“"), std::string::npos) << claim.error;
      EXPECT_EQ(namesIn(folder), before);
    } else {
      EXPECT_EQ(claim.path, folder + "/" + c.claimed) << claim.error;
      EXPECT_EQ(readText(claim.path), "new");
      // Reading the content would normally go through a link, so it can't tell a real file from
      // one; symlink_status looks at the entry itself.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(claim.path)));
      EXPECT_EQ(namesIn(folder).size(), before.size() + 1);
    }
    for (const std::string& name : before) {
      // Planted links are skipped, as they lead to "keep me" or to nothing. The planted regular
      // files all hold "old", so one comparison serves.
      if (fs::is_regular_file(fs::symlink_status(folder + "/" + name))) {
        EXPECT_EQ(readText(folder + "/" + name), "old");
      }
    }
    EXPECT_EQ(readText(outside + "/target"), "keep me");
    EXPECT_EQ(namesIn(outside), std::vector<std::string>{"target"});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    check(c);
  }
}

TEST(DownloadClaim, EachDownloadWritesInAFolderOfItsOwn) {
  mvtest::TempDir root;
  DownloadWork one = startDownloadWork(root.path(), "f.txt");
  DownloadWork two = startDownloadWork(root.path(), "f.txt");
  ASSERT_FALSE(one.folder.empty());
  ASSERT_FALSE(two.folder.empty());
  EXPECT_NE(one.folder, two.folder);
  struct stat st {};
  ASSERT_EQ(::lstat(one.folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(fs::path(one.file).parent_path(), one.folder);
  // A failed download leaves nothing: WebKit's part-written files go too.
  writeText(one.file + ".wkdownload", "half");
  dropDownloadWork(one);
  EXPECT_EQ(namesIn(root.path()), std::vector<std::string>{fs::path(two.folder).filename()});
  // Two downloads of one name both keep theirs.
  writeText(two.file, "second");
  // The third starts last but finishes first and gets the plain name; the second then gets the
  // number. The name is thus settled at the finish, not at the start.
  DownloadWork three = written(root.path(), "f.txt", "third");
  EXPECT_EQ(finishDownloadWork(three, root.path(), "f.txt").path, root.file("f.txt"));
  EXPECT_EQ(finishDownloadWork(two, root.path(), "f.txt").path, root.file("f (2).txt"));
  EXPECT_EQ(readText(root.file("f.txt")), "third");
  EXPECT_EQ(readText(root.file("f (2).txt")), "second");
}

// What a killed run left goes; what a running download (of this process or
// another) holds, what is not ours and what a link points to stay.
TEST(DownloadClaim, StaleWorkFoldersAreClearedAndLiveOnesKept) {
  mvtest::TempDir root;
  std::string folder = root.file("Downloads");
  std::string outside = root.file("outside");
  fs::create_directories(folder);
  fs::create_directories(outside);
  writeText(outside + "/target", "keep me");
  auto plantStale = [&](const std::string& name) {
    fs::create_directories(folder + "/" + name);
    writeText(folder + "/" + name + "/download.wkdownload", "half");
    writeText(folder + "/" + name + "/download.wkdownload~", "");
  };
  plantStale(".mirravel-download-AbC123");
  fs::create_directories(folder + "/.mirravel-download-Empty1");
  DownloadWork running = written(folder, "r.txt", "running");
  DownloadWork ended = written(folder, "e.txt", "ended");
  ASSERT_FALSE(running.folder.empty());
  ASSERT_FALSE(ended.folder.empty());
  std::string endedName = fs::path(ended.folder).filename();
  ended = {};  // as a killed run lets go of its lock
  // Not ours by name or kind: the user's, or planted.
  const std::vector<std::string> kept = {fs::path(running.folder).filename(), ".mirravel-download-LinkTo",
                                         ".mirravel-download-Plain1", ".mirravel-download-TooLong1",
                                         "mirravel-download-AbC123", ".mirravel-download-Inner1"};
  fs::create_directory_symlink(outside, folder + "/.mirravel-download-LinkTo");
  writeText(folder + "/.mirravel-download-Plain1", "a file of the user's");
  plantStale(".mirravel-download-TooLong1");
  plantStale("mirravel-download-AbC123");
  // A folder inside is never WebKit's: the folder stays.
  plantStale(".mirravel-download-Inner1");
  fs::create_directories(folder + "/.mirravel-download-Inner1/inner");

  // The three are AbC123, Empty1 and the folder of ended, whose lock was let go above.
  EXPECT_EQ(clearStaleDownloadWork(folder), 3);
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(namesIn(folder), expected);
  EXPECT_FALSE(fs::exists(folder + "/" + endedName));
  EXPECT_EQ(readText(running.file), "running");
  EXPECT_EQ(namesIn(outside), std::vector<std::string>{"target"});
  EXPECT_EQ(readText(folder + "/.mirravel-download-Plain1"), "a file of the user's");
  EXPECT_EQ(readText(folder + "/.mirravel-download-TooLong1/download.wkdownload"), "half");

  // Once the running download ends, its folder is stale too; a folder
  // that is not there is nothing to clear.
  running = {};
  EXPECT_EQ(clearStaleDownloadWork(folder), 1);
  EXPECT_EQ(clearStaleDownloadWork(root.file("missing")), 0);
}

TEST(DownloadClaim, NoWorkFolderWhereTheFolderTakesNone) {
  mvtest::TempDir root;
  // The parent is missing, so the start fails and must not make it. The error quotes the name as
  // it would be saved, with the colon of a:b.txt turned into a hyphen.
  DownloadWork work = startDownloadWork(root.file("missing"), "a:b.txt");
  EXPECT_EQ(work.folder, "");
  EXPECT_NE(work.error.find("“a-b.txt”"), std::string::npos) << work.error;
  EXPECT_FALSE(fs::exists(root.file("missing")));
}

// The real lookup of the user's Downloads folder, through the XDG user
// dirs file. GLib reads that file once per process, so each case runs in a
// process of its own (a re-run of this test) with its HOME and config.
TEST(UserDownloadsFolder, FollowsTheUserDirsFileElseHomeDownloads) {
  // "threadsafe" starts the test binary afresh for each EXPECT_EXIT, and the child runs this test
  // from its top up to that statement, making its own temporary folder and environment on the way.
  // A plain fork would pass on what GLib had already cached.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    const char* userDirs;  // the content of user-dirs.dirs; nullptr: no file
    const char* expected;  // the folder found, with the home folder as "~"; "" for none
  };
  const Case cases[] = {
      {.name = "a folder under home",
       .userDirs = "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched files\"\n",
       .expected = "~/Fetched files"},
      {.name = "an absolute folder", .userDirs = "XDG_DOWNLOAD_DIR=\"/HOME_PARENT/elsewhere/in\"\n",
       .expected = "~/../elsewhere/in"},
      {.name = "no download entry", .userDirs = "XDG_MUSIC_DIR=\"$HOME/Music\"\n", .expected = "~/Downloads"},
      {.name = "no file", .userDirs = nullptr, .expected = "~/Downloads"},
      {.name = "a folder that cannot be made", .userDirs = "XDG_DOWNLOAD_DIR=\"$HOME/blocked/in\"\n",
       .expected = ""},
  };
  // The other tests of this binary keep the environment they had.
  struct Restore {
    std::string name;
    std::optional<std::string> value;
    ~Restore() { value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str()); }
  };
  auto saved = [](const char* name) {
    const char* v = std::getenv(name);
    return Restore{name, v ? std::optional<std::string>(v) : std::nullopt};
  };
  Restore home0 = saved("HOME"), config0 = saved("XDG_CONFIG_HOME");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mvtest::TempDir root;
    const std::string home = root.file("home");
    fs::create_directories(home);
    // The last row asks for home/blocked/in; a file in the way makes that folder impossible even
    // for root, whom permissions wouldn't stop.
    writeText(root.file("home/blocked"), "a file, not a folder");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", root.file("config").c_str(), 1);
    if (c.userDirs) {
      std::string text = c.userDirs;
      // The temporary path is known only at run time, so the row carries a marker. "/HOME_PARENT"
      // is 12 characters, slash included; the result is the root's path followed by /elsewhere/in.
      for (size_t at; (at = text.find("/HOME_PARENT")) != std::string::npos;) text.replace(at, 12, root.path());
      writeText(root.file("config/user-dirs.dirs"), text);
    }
    // The child reports on stderr, which is matched against the pattern. Home is shortened to "~"
    // before its parent is tried: home lies under the root, so the other order would turn
    // root/home/Downloads into "~/../home/Downloads". made=1 stands for a folder that exists or
    // for the empty answer, so the lookup has to make the folder it names.
    EXPECT_EXIT(
        {
          std::string folder = userDownloadsFolder();
          bool made = folder.empty() || fs::is_directory(folder);
          if (folder.rfind(home, 0) == 0) folder = "~" + folder.substr(home.size());
          if (folder.rfind(root.path(), 0) == 0) folder = "~/.." + folder.substr(root.path().size());
          std::fprintf(stderr, "folder=[%s] made=%d\n", folder.c_str(), made);
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "folder=\\[" + std::string(c.expected) + "\\] made=1");
  }
}

}  // namespace
}  // namespace mv::native

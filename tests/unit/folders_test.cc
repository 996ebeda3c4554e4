/*
 * Checks the making of private folders and the choice of where the app keeps things.
 * makePrivateFolder works on the disk and reports whether it had to take rights away.
 * resolveFolders turns a home and four variables into paths, and settleRunFolder then looks at the
 * runtime folder on the disk and either keeps the run path or moves it back to the support folder,
 * with a note for the log. The last test runs these two in that order.
 */
#include "base/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <functional>
#include <string>

#include "support/printers.h"
#include "support/temp_dir.h"

namespace mv {
namespace {

using mvtest::TempDir;
using mvtest::writeText;

// The log and support folders are this user's alone, whatever the umask;
// a folder left open by an earlier version is narrowed and says so.
TEST(PrivateFolders, MadeOrNarrowedTo0700) {
  TempDir dir;
  // With a umask of 0 a new folder gets the very mode asked for, so 0700 can't come from a strict
  // umask of the caller. The umask belongs to the whole process and is put back at the end;
  // check's ASSERTs leave only the lambda, so that line is still reached.
  mode_t before = ::umask(0);
  struct Case {
    const char* name;
    int existing;  // the folder's mode beforehand, or -1 for none
    PrivateFolder result;
  };
  // Made also covers a folder that was already 0700; Narrowed is for one that had rights to lose,
  // such as 0755.
  const Case cases[] = {
      {.name = "new", .existing = -1, .result = PrivateFolder::Made},
      {.name = "already private", .existing = 0700, .result = PrivateFolder::Made},
      {.name = "open to others", .existing = 0755, .result = PrivateFolder::Narrowed},
      {.name = "open to all", .existing = 0777, .result = PrivateFolder::Narrowed},
  };
  // A row's ASSERT ends that row alone.
  auto check = [&](const Case& c) {
    std::string path = dir.file(std::string("Library/") + c.name + "/Mirravel");
    if (c.existing >= 0) {
      ASSERT_TRUE(makeFolders(path));
      // chmod sets the mode exactly, whatever makeFolders gave the folder.
      ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.existing)), 0);
    }
    EXPECT_EQ(makePrivateFolder(path), c.result);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // 07777 takes in the setuid, setgid and sticky bits, which must be clear as well.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
  // Not a folder: nothing is made or changed.
  writeText(dir.file("plain"), "x");
  EXPECT_EQ(makePrivateFolder(dir.file("plain")), PrivateFolder::Failed);
  ::umask(before);
}

}  // namespace
}  // namespace mv

namespace mv {
namespace {

// Where each folder goes, per face and per XDG variable: only absolute
// values count; empty and relative ones fall back to the defaults.
TEST(ResolveFolders, XdgVariablesAndTheMacLayout) {
  struct Case {
    const char* name;
    FolderFace face;
    std::string home;
    XdgVars vars;
    Folders want;
  };
  const std::string mac = "/home/u/Library/Application Support/Mirravel";
  const std::string macLog = "/home/u/Library/Logs/Mirravel";
  // The variables stand in the order data, state, cache, runtime. Without a usable runtime value,
  // run is the same as support. "/x/state/" gives "/x/state/mirravel" with a single slash, and an
  // empty home gives paths with no leading slash. The Mac paths return in the XDG rows as the
  // legacy folders.
  const Case cases[] = {
      {.name = "macOS keeps ~/Library, whatever the variables",
       .face = FolderFace::Mac,
       .home = "/home/u",
       .vars = {"/x/data", "/x/state", "/x/cache", "/run/user/1"},
       .want = {.home = "/home/u",
                .state = "/s",
                .log = macLog,
                .support = mac,
                .cache = mac + "/WebKit/cache",
                .run = mac,
                .legacySupport = "",
                .legacyLog = ""}},
      {.name = "no variables",
       .face = FolderFace::Xdg,
       .home = "/home/u",
       .vars = {},
       .want = {.home = "/home/u",
                .state = "/s",
                .log = "/home/u/.local/state/mirravel",
                .support = "/home/u/.local/share/mirravel",
                .cache = "/home/u/.cache/mirravel",
                .run = "/home/u/.local/share/mirravel",
                .legacySupport = mac,
                .legacyLog = macLog}},
      {.name = "all set",
       .face = FolderFace::Xdg,
       .home = "/home/u",
       .vars = {"/x/data", "/x/state/", "/x/cache", "/run/user/1"},
       .want = {.home = "/home/u",
                .state = "/s",
                .log = "/x/state/mirravel",
                .support = "/x/data/mirravel",
                .cache = "/x/cache/mirravel",
                .run = "/run/user/1/mirravel",
                .legacySupport = mac,
                .legacyLog = macLog}},
      {.name = "relative and empty values are ignored",
       .face = FolderFace::Xdg,
       .home = "/home/u",
       .vars = {"data", "", "./cache", "run/user/1"},
       .want = {.home = "/home/u",
                .state = "/s",
                .log = "/home/u/.local/state/mirravel",
                .support = "/home/u/.local/share/mirravel",
                .cache = "/home/u/.cache/mirravel",
                .run = "/home/u/.local/share/mirravel",
                .legacySupport = mac,
                .legacyLog = macLog}},
      {.name = "no home: relative defaults, absolute variables still count",
       .face = FolderFace::Xdg,
       .home = "",
       .vars = {"", "/x/state", "", ""},
       .want = {.home = "",
                .state = "/s",
                .log = "/x/state/mirravel",
                .support = ".local/share/mirravel",
                .cache = ".cache/mirravel",
                .run = ".local/share/mirravel",
                .legacySupport = "Library/Application Support/Mirravel",
                .legacyLog = "Library/Logs/Mirravel"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folders got = resolveFolders(c.face, c.home, "/s", c.vars);
    EXPECT_EQ(got.home, c.want.home);
    EXPECT_EQ(got.log, c.want.log);
    EXPECT_EQ(got.support, c.want.support);
    EXPECT_EQ(got.cache, c.want.cache);
    EXPECT_EQ(got.run, c.want.run);
    EXPECT_EQ(got.legacySupport, c.want.legacySupport);
    EXPECT_EQ(got.legacyLog, c.want.legacyLog);
  }
}

// The runtime folder comes from the environment: the lock and socket go
// there only when it is this user's own and closed to others; else they
// stay in the support folder and the log says why.
TEST(SettleRunFolder, OnlyAPrivateRuntimeFolderOfOursHoldsTheLock) {
  TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const std::string& runtime)> make;
    bool trusted;
  };
  const Case cases[] = {
      {.name = "private and ours", .make = [](const std::string& r) { makePrivateFolder(r); }, .trusted = true},
      {.name = "ours, an open folder of ours already in it",
       .make =
           [](const std::string& r) {
             makePrivateFolder(r);
             // Only the inner folder is open, and it is ours, so it is narrowed to 0700 rather
             // than turned down.
             makeFolders(r + "/mirravel");
             ::chmod((r + "/mirravel").c_str(), 0755);
           },
       .trusted = true},
      {.name = "missing", .make = [](const std::string&) {}, .trusted = false},
      {.name = "open to others",
       .make =
           [](const std::string& r) {
             makeFolders(r);
             ::chmod(r.c_str(), 0755);
           },
       .trusted = false},
      {.name = "a link to a private folder",
       .make =
           [&](const std::string& r) {
             // The target would pass on its own; it is the link in its place that rules the path
             // out.
             makePrivateFolder(r + "-target");
             ::symlink((r + "-target").c_str(), r.c_str());
           },
       .trusted = false},
      {.name = "a file where our folder goes",
       .make =
           [](const std::string& r) {
             makePrivateFolder(r);
             // The runtime folder itself passes here; the file keeps mirravel from being made in
             // it.
             writeText(r + "/mirravel", "");
           },
       .trusted = false},
      {.name = "someone else's",
       .make =
           [](const std::string& r) {
             makePrivateFolder(r);
             // Only root can give a folder away; anyone else finds one of root's.
             if (::geteuid() == 0) {
               // The mode stays 0700 and root may enter any folder, so only the owner tells this
               // one apart.
               ASSERT_EQ(::chown(r.c_str(), 65534, 65534), 0);
             }
           },
       .trusted = false},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string runtime = dir.file("run" + std::to_string(row++));
    // Without root, /root plays the foreign folder. It has to be swapped in before make, whose
    // makePrivateFolder result is not looked at here.
    if (std::string_view(c.name) == "someone else's" && ::geteuid() != 0) runtime = "/root";
    c.make(runtime);
    Folders f = resolveFolders(FolderFace::Xdg, dir.file("home"), dir.file("state"), {"", "", "", runtime});
    // f goes in with run at runtime/mirravel and is changed in place when that can't be used; an
    // empty note means it was kept.
    std::string note = settleRunFolder(f, runtime);
    if (c.trusted) {
      EXPECT_EQ(note, "");
      EXPECT_EQ(f.run, runtime + "/mirravel");
      struct stat st {};
      // In the first row make leaves no mirravel folder, so it was made by the calls above; in the
      // second it was there as 0755 and had to be narrowed. lstat keeps a link from passing as the
      // folder.
      ASSERT_EQ(::lstat(f.run.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0700u);
    } else {
      EXPECT_EQ(f.run, f.support);
      EXPECT_EQ(note, "folders: " + runtime +
                          "/mirravel is not this user's private runtime folder; the lock and "
                          "the socket are in " +
                          f.support);
    }
  }
}

}  // namespace
}  // namespace mv

/*
 * Checks how a finished download gets its name in the user's folder, and how that folder is found.
 * startDownloadWork makes a private work folder inside the target folder, the file is written
 * there, and then finishDownloadWork moves it out under a free name or dropDownloadWork discards
 * it. The tests plant obstacles beforehand and compare the folder's names and contents afterwards,
 * on success and on failure. The last test asks userDownloadsFolder under several user-dirs files.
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

// Sorted because a directory is listed in no set order. Hidden names count too, so a work folder
// left behind would show up.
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
  // On failure there is no work folder and so nowhere to write; the caller sees that from the
  // empty folder and the error.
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
  // A file name may hold 255 bytes and the number " (2)" adds 4. A taken name of 250 bytes becomes
  // 254 and fits, while one of 255 would need 259 and fails.
  const Case cases[] = {
      {"nothing there", "f.txt", [] {}, "f.txt"},
      {"a file of that name", "f.txt", [&] { writeText(folder + "/f.txt", "old"); }, "f (2).txt"},
      {"a link to a file outside", "f.txt", [&] { fs::create_symlink(outside + "/target", folder + "/f.txt"); },
       "f (2).txt"},
      {"a dangling link", "f.txt", [&] { fs::create_symlink(outside + "/new", folder + "/f.txt"); }, "f (2).txt"},
      {"WebKit's work file left over", "f.txt", [&] { writeText(folder + "/f.txt.wkdownload", "old"); }, "f.txt"},
      {"its backup left over", "f.txt", [&] { writeText(folder + "/f.txt.wkdownload~", "old"); }, "f.txt"},
      {"a link where the work file went", "f.txt",
       [&] { fs::create_symlink(outside + "/target", folder + "/f.txt.wkdownload"); }, "f.txt"},
      {"255 bytes", std::string(251, 'x') + ".txt", [] {}, std::string(251, 'x') + ".txt"},
      {"250 bytes, taken", std::string(246, 'x') + ".txt",
       [&] { writeText(folder + "/" + std::string(246, 'x') + ".txt", "old"); }, std::string(246, 'x') + " (2).txt"},
      {"255 bytes, taken: numbered it is too long", std::string(251, 'x') + ".txt",
       [&] { writeText(folder + "/" + std::string(251, 'x') + ".txt", "old"); }, ""},
      {"longer than the file system takes", std::string(300, 'x'), [] {}, ""},
      {"every name up to 999", "f.txt",
       [&] {
         // The plain name and the numbers 2 to 999 are all taken, so no free name is left to
         // claim.
         writeText(folder + "/f.txt", "old");
         for (int n = 2; n <= 999; ++n) writeText(folder + "/f (" + std::to_string(n) + ").txt", "old");
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from bare folders. The target outside must be there before plant runs, as
    // some links point at it.
    fs::remove_all(folder);
    fs::remove_all(outside);
    fs::create_directories(folder);
    fs::create_directories(outside);
    writeText(outside + "/target", "keep me");
    c.plant();
    // Taken after planting but before the work folder exists, so a failed claim must bring the
    // folder back to exactly this list.
    auto before = namesIn(folder);
    DownloadWork work = written(folder, c.suggested, "new");
    ASSERT_FALSE(work.folder.empty()) << work.error;
    // The work folder lies directly in the target folder, so a finished file stays on the same
    // file system.
    EXPECT_EQ(fs::path(work.folder).parent_path(), folder);
    DownloadClaim claim = finishDownloadWork(work, folder, c.suggested);
    // The work folder goes whether or not a name could be claimed, with the backup file in it.
    EXPECT_FALSE(fs::exists(work.folder));
    if (c.claimed.empty()) {
      EXPECT_EQ(claim.path, "");
      EXPECT_NE(claim.error.find("“"), std::string::npos) << claim.error;
      EXPECT_EQ(namesIn(folder), before);
    } else {
      EXPECT_EQ(claim.path, folder + "/" + c.claimed) << claim.error;
      EXPECT_EQ(readText(claim.path), "new");
      // symlink_status does not follow links, so a link that leads to a file would fail here.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(claim.path)));
      // Just one name more: the file itself, and nothing of the work beside it.
      EXPECT_EQ(namesIn(folder).size(), before.size() + 1);
    }
    for (const std::string& name : before) {
      // Planted links are skipped here; what they point to is checked below.
      if (fs::is_regular_file(fs::symlink_status(folder + "/" + name))) {
        EXPECT_EQ(readText(folder + "/" + name), "old");
      }
    }
    EXPECT_EQ(readText(outside + "/target"), "keep me");
    // Writing through the dangling link would have created "new" here.
    EXPECT_EQ(namesIn(outside), std::vector<std::string>{"target"});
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
  // lstat looks at the name itself, so a link to a folder would not pass for one.
  ASSERT_EQ(::lstat(one.folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Only the owner may enter, so other users can neither read nor replace a file while it is being
  // written.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(fs::path(one.file).parent_path(), one.folder);
  // A failed download leaves nothing: WebKit's part-written files go too.
  writeText(one.file + ".wkdownload", "half");
  dropDownloadWork(one);
  EXPECT_EQ(namesIn(root.path()), std::vector<std::string>{fs::path(two.folder).filename()});
  // Two downloads of one name both keep theirs.
  writeText(two.file, "second");
  DownloadWork three = written(root.path(), "f.txt", "third");
  // The name is settled on finishing, not on starting: three began after two but finishes first
  // and gets the plain name, which leaves "f (2).txt" for two.
  EXPECT_EQ(finishDownloadWork(three, root.path(), "f.txt").path, root.file("f.txt"));
  EXPECT_EQ(finishDownloadWork(two, root.path(), "f.txt").path, root.file("f (2).txt"));
  EXPECT_EQ(readText(root.file("f.txt")), "third");
  EXPECT_EQ(readText(root.file("f (2).txt")), "second");
}

TEST(DownloadClaim, NoWorkFolderWhereTheFolderTakesNone) {
  mvtest::TempDir root;
  DownloadWork work = startDownloadWork(root.file("missing"), "a:b.txt");
  EXPECT_EQ(work.folder, "");
  // The error quotes the cleaned name, with ":" turned into "-", and the missing folder is not
  // created.
  EXPECT_NE(work.error.find("“a-b.txt”"), std::string::npos) << work.error;
  EXPECT_FALSE(fs::exists(root.file("missing")));
}

// The real lookup of the user's Downloads folder, through the XDG user
// dirs file. GLib reads that file once per process, so each case runs in a
// process of its own (a re-run of this test) with its HOME and config.
TEST(UserDownloadsFolder, FollowsTheUserDirsFileElseHomeDownloads) {
  // In this style the child starts the test program afresh and runs this test up to its own
  // EXPECT_EXIT, so it does the setup below itself.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    const char* userDirs;  // the content of user-dirs.dirs; nullptr: no file
    const char* expected;  // the folder found, with the home folder as "~"; "" for none
  };
  const Case cases[] = {
      {"a folder under home", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched files\"\n",
       "~/Fetched files"},
      {"an absolute folder", "XDG_DOWNLOAD_DIR=\"/HOME_PARENT/elsewhere/in\"\n", "~/../elsewhere/in"},
      {"no download entry", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", "~/Downloads"},
      {"no file", nullptr, "~/Downloads"},
      {"a folder that cannot be made", "XDG_DOWNLOAD_DIR=\"$HOME/blocked/in\"\n", ""},
  };
  // The other tests of this binary keep the environment they had.
  struct Restore {
    std::string name;
    // nullopt means the variable was not set and is removed again, which is not the same as
    // setting it to an empty text.
    std::optional<std::string> value;
    ~Restore() { value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str()); }
  };
  auto saved = [](const char* name) {
    const char* v = std::getenv(name);
    return Restore{name, v ? std::optional<std::string>(v) : std::nullopt};
  };
  // Saved before the loop changes them; the destructors put them back even if the test leaves
  // early.
  Restore home0 = saved("HOME"), config0 = saved("XDG_CONFIG_HOME");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mvtest::TempDir root;
    const std::string home = root.file("home");
    fs::create_directories(home);
    // A plain file where a parent folder is needed: "$HOME/blocked/in" cannot be created.
    writeText(root.file("home/blocked"), "a file, not a folder");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", root.file("config").c_str(), 1);
    if (c.userDirs) {
      std::string text = c.userDirs;
      // The marker is 12 bytes long. It gives way to the temporary root, so the entry is an
      // absolute path outside the home folder.
      for (size_t at; (at = text.find("/HOME_PARENT")) != std::string::npos;) text.replace(at, 12, root.path());
      writeText(root.file("config/user-dirs.dirs"), text);
    }
    // Home is replaced before root because it lies inside it; the other way round "~/Downloads"
    // would print as "~/../home/Downloads". made=1 means that the folder exists after the lookup,
    // or that none was found. The child must exit by itself, since returning from the block fails
    // the test.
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

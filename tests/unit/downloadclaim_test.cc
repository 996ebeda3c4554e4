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

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DownloadClaim, ClaimsANewNameAndItsWorkFileWithoutTouchingWhatIsThere) {
  mvtest::TempDir root;
  std::string folder = root.file("Downloads");
  std::string outside = root.file("outside");
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string claimed;  // the name, or empty when the claim must fail
  };
  const Case cases[] = {
      {"nothing there", [] {}, "f.txt"},
      {"a file of that name", [&] { writeText(folder + "/f.txt", "old"); }, "f (2).txt"},
      {"a link to a file outside", [&] { fs::create_symlink(outside + "/target", folder + "/f.txt"); }, "f (2).txt"},
      {"a dangling link", [&] { fs::create_symlink(outside + "/new", folder + "/f.txt"); }, "f (2).txt"},
      {"a link where the work file goes",
       [&] { fs::create_symlink(outside + "/target", folder + "/f.txt.wkdownload"); }, ""},
      {"a file where the work file goes", [&] { writeText(folder + "/f.txt.wkdownload", "old"); }, ""},
      {"a file where the work file's backup goes", [&] { writeText(folder + "/f.txt.wkdownload~", "old"); }, ""},
      {"every name up to 999",
       [&] {
         writeText(folder + "/f.txt", "old");
         for (int n = 2; n <= 999; ++n) writeText(folder + "/f (" + std::to_string(n) + ").txt", "old");
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    fs::remove_all(outside);
    fs::create_directories(folder);
    fs::create_directories(outside);
    writeText(outside + "/target", "keep me");
    c.plant();
    auto before = namesIn(folder);
    DownloadClaim claim = claimDownload(folder, "f.txt");
    if (c.claimed.empty()) {
      EXPECT_EQ(claim.path, "");
      EXPECT_NE(claim.error.find("“f"), std::string::npos) << claim.error;
      EXPECT_EQ(namesIn(folder), before);
    } else {
      EXPECT_EQ(claim.path, folder + "/" + c.claimed) << claim.error;
      struct stat st {};
      ASSERT_EQ(::lstat(claim.path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777 & ~0644u, 0u);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(claim.path + kWorkSuffix)));
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(claim.path + kBackupSuffix)));
      releaseWorkFile(claim.path);
      EXPECT_FALSE(fs::exists(fs::symlink_status(claim.path + kWorkSuffix)));
      EXPECT_FALSE(fs::exists(fs::symlink_status(claim.path + kBackupSuffix)));
    }
    EXPECT_EQ(readText(outside + "/target"), "keep me");
    EXPECT_EQ(namesIn(outside), std::vector<std::string>{"target"});
  }
}

TEST(DownloadClaim, NamesTheFileSystemRefusesFail) {
  mvtest::TempDir root;
  struct Case {
    std::string folder;
    std::string suggested;
  };
  const Case cases[] = {
      {root.path(), std::string(300, 'x')},
      // 250 bytes fit, but not with the work file's suffix.
      {root.path(), std::string(250, 'x')},
      {root.file("missing"), "f.txt"},
  };
  for (const Case& c : cases) {
    DownloadClaim claim = claimDownload(c.folder, c.suggested);
    EXPECT_EQ(claim.path, "") << c.suggested.size();
    EXPECT_FALSE(claim.error.empty());
  }
  EXPECT_TRUE(namesIn(root.path()).empty());
}

TEST(DownloadClaim, AWorkFileSomeoneElseFilledStays) {
  mvtest::TempDir root;
  DownloadClaim claim = claimDownload(root.path(), "f.txt");
  ASSERT_FALSE(claim.path.empty());
  writeText(claim.path + kWorkSuffix, "not ours any more");
  releaseWorkFile(claim.path);
  EXPECT_EQ(readText(claim.path + kWorkSuffix), "not ours any more");
}

// The real lookup of the user's Downloads folder, through the XDG user
// dirs file. GLib reads that file once per process, so each case runs in a
// process of its own (a re-run of this test) with its HOME and config.
TEST(UserDownloadsFolder, FollowsTheUserDirsFileElseHomeDownloads) {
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
    writeText(root.file("home/blocked"), "a file, not a folder");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", root.file("config").c_str(), 1);
    if (c.userDirs) {
      std::string text = c.userDirs;
      for (size_t at; (at = text.find("/HOME_PARENT")) != std::string::npos;) text.replace(at, 12, root.path());
      writeText(root.file("config/user-dirs.dirs"), text);
    }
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

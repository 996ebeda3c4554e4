#include "native/console/downloads/downloadclaim.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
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

}  // namespace
}  // namespace mv::native

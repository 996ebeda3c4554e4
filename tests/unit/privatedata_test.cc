#include "native/console/privatedata.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace {

// The engine's folders and cookie database left open by an earlier version
// are narrowed, and each one narrowed is named for the log.
TEST(PrivateData, EngineFilesNarrowed) {
  mvtest::TempDir dir;
  std::string base = dir.file("WebKit");
  std::filesystem::create_directories(base + "/data");
  std::filesystem::create_directories(base + "/cache");
  mvtest::writeText(base + "/cookies.sqlite", "");
  ::chmod(base.c_str(), 0755);
  ::chmod((base + "/data").c_str(), 0700);
  ::chmod((base + "/cache").c_str(), 0777);
  ::chmod((base + "/cookies.sqlite").c_str(), 0644);
  mv::native::PrivateData files = mv::native::makePrivateData(base);
  EXPECT_EQ(files.narrowed, (std::vector<std::string>{base, base + "/cache", base + "/cookies.sqlite"}));
  for (const auto& [path, mode] : {std::pair{base, 0700u}, {base + "/data", 0700u}, {base + "/cache", 0700u},
                                   {base + "/cookies.sqlite", 0600u}}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
  }
  EXPECT_TRUE(mv::native::makePrivateData(base).narrowed.empty());
}

// The engine's cache may live apart from its data (the XDG cache folder):
// made private there, nothing made beside the data for it.
TEST(PrivateData, ACacheFolderOfItsOwn) {
  mvtest::TempDir dir;
  std::string base = dir.file("WebKit"), cache = dir.file("cache-home/mirravel");
  std::filesystem::create_directories(dir.file("cache-home"));
  mv::native::PrivateData files = mv::native::makePrivateData(base, cache);
  EXPECT_EQ(files.cache, cache);
  EXPECT_EQ(files.data, base + "/data");
  EXPECT_EQ(files.cookies, base + "/cookies.sqlite");
  struct stat st {};
  ASSERT_EQ(::stat(cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(base + "/cache"));
}

}  // namespace

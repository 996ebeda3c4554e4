#include "base/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
  mode_t before = ::umask(0);
  struct Case {
    const char* name;
    int existing;  // the folder's mode beforehand, or -1 for none
    PrivateFolder result;
  };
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
      ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.existing)), 0);
    }
    EXPECT_EQ(makePrivateFolder(path), c.result);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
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

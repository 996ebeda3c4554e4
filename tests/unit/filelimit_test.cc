// The soft limit on open files raised to the hard one, as the instance does at start.
#include "base/filelimit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace mv {
namespace {

TEST(OpenFileLimit, TheSoftLimitRisesToTheHardOne) {
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  ASSERT_GT(files.rlim_max, 256u) << "the hard limit leaves no room to test";
  rlimit lowered = files;
  lowered.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(raiseOpenFileLimit(), files.rlim_max);
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(lowered.rlim_cur, files.rlim_max);
  EXPECT_EQ(lowered.rlim_max, files.rlim_max);
  // Already at the hard limit: it stays.
  EXPECT_EQ(raiseOpenFileLimit(), files.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace
}  // namespace mv

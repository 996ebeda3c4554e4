#include "base/namelock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>

#include "support/preconditions.h"

namespace mv {
namespace {

// The name is held by whoever listens first, seen as ours by a second
// try, and free again once the holder lets go.
TEST(NameLock, OneHolderAtATimeAndFreeWhenItEnds) {
  const std::string name = "/tmp/namelock-test-" + std::to_string(::getpid());
  std::optional<NameLock> first = holdNameLock(name);
  ASSERT_EQ(first->state, NameLockState::Held);
  EXPECT_EQ(holdNameLock(name).state, NameLockState::OursElsewhere);
  EXPECT_EQ(holdNameLock(name + "-other").state, NameLockState::Held) << "another name is another lock";
  first.reset();
  EXPECT_EQ(holdNameLock(name).state, NameLockState::Held);
}

// Held by a process that another user runs, the name proves nothing
// about our own instance.
TEST(NameLock, AHolderOfAnotherUserIsASquatter) {
  if (::getuid() != 0) SKIP_OR_FAIL_UNDER_CI("needs root to listen as another user");
  const std::string name = "/tmp/namelock-squat-" + std::to_string(::getpid());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(2);
    NameLock held = holdNameLock(name);
    char c = held.state == NameLockState::Held ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1) ::_exit(3);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(holdNameLock(name).state, NameLockState::Squatted);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace mv

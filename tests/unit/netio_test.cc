// The one wait for a descriptor under a deadline, on real sockets and pipes.
#include "base/netio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/printers.h"

namespace mv {

namespace {

using namespace std::chrono_literals;

// Each row sets up a socket pair and a stop pipe in a known state and then calls waitReady once.
// Together the rows fix the precedence: a stop comes before data, and data comes before a deadline
// that has already passed.
TEST(WaitReady, ReadinessDeadlineAndStop) {
  struct Row {
    const char* name;
    bool dataWaiting;   // the peer wrote a byte before the wait
    bool stopped;       // the stop pipe's writer went away before the wait
    bool withStop;      // the stop pipe is watched
    short events;
    // Kept as a duration so that the clock is read just before each wait. Time spent on earlier
    // rows then cannot eat into a later row's deadline.
    Clock::duration deadline;  // from now; max() for none
    Ready expected;
  };
  const Clock::duration none = Clock::duration::max();
  const Row rows[] = {
      {.name = "data waiting",
       .dataWaiting = true, .stopped = false, .withStop = false, .events = POLLIN, .deadline = 1s,
       .expected = Ready::Yes},
      // What is already there is taken, however late.
      {.name = "data waiting, deadline passed",
       .dataWaiting = true, .stopped = false, .withStop = false, .events = POLLIN, .deadline = -1s,
       .expected = Ready::Yes},
      {.name = "nothing, deadline passed",
       .dataWaiting = false, .stopped = false, .withStop = false, .events = POLLIN, .deadline = -1s,
       .expected = Ready::Late},
      {.name = "nothing within the deadline",
       .dataWaiting = false, .stopped = false, .withStop = true, .events = POLLIN, .deadline = 50ms,
       .expected = Ready::Late},
      {.name = "room to write",
       .dataWaiting = false, .stopped = false, .withStop = true, .events = POLLOUT, .deadline = 1s,
       .expected = Ready::Yes},
      {.name = "stopped",
       .dataWaiting = false, .stopped = true, .withStop = true, .events = POLLIN, .deadline = 1s,
       .expected = Ready::Stopped},
      {.name = "a stop wins over data",
       .dataWaiting = true, .stopped = true, .withStop = true, .events = POLLIN, .deadline = 1s,
       .expected = Ready::Stopped},
      {.name = "stopped, no deadline",
       .dataWaiting = false, .stopped = true, .withStop = true, .events = POLLIN, .deadline = none,
       .expected = Ready::Stopped},
      {.name = "data waiting, no deadline",
       .dataWaiting = true, .stopped = false, .withStop = false, .events = POLLIN, .deadline = none,
       .expected = Ready::Yes},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int pair[2], stop[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    // The owners close all four descriptors at the end of each round, so an unread byte or a
    // closed stop pipe never carries over into the next row.
    UniqueFd mine(pair[0]), peer(pair[1]), stopRead(stop[0]), stopWrite(stop[1]);
    if (row.dataWaiting) {
      ASSERT_EQ(::write(peer.get(), "x", 1), 1);
    }
    // Closing the only write end makes the read end report a hangup. The stop is signalled that
    // way, without a byte being written.
    if (row.stopped) stopWrite.reset();
    // The maximum is mapped to the latest time point instead of being added to the current time,
    // which would overflow the clock's signed count.
    Clock::time_point deadline =
        row.deadline == none ? Clock::time_point::max() : Clock::now() + row.deadline;
    // The pipe exists in every row, but -1 is passed where it is not to be watched.
    EXPECT_EQ(waitReady(mine.get(), row.events, deadline, row.withStop ? stopRead.get() : -1), row.expected);
  }
}

// Covers data that arrives while the wait is under way, where the table above has it waiting
// beforehand. The byte comes after about 100 ms; the 30 s deadline is only there so that a slow
// machine does not turn the answer into Late.
TEST(WaitReady, ALateByteEndsTheWait) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd mine(pair[0]), peer(pair[1]);
  std::thread writer([&] {
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(::write(peer.get(), "x", 1), 1);
  });
  EXPECT_EQ(waitReady(mine.get(), POLLIN, Clock::now() + 30s), Ready::Yes);
  // The thread uses peer by reference, and destroying a thread that is still joinable ends the
  // process, so it has to be joined before the function returns.
  writer.join();
}

}  // namespace
}  // namespace mv

// Unix-domain stream sockets with time limits: connect within a limit, then
// read and write against one deadline; and the one wait for a descriptor
// under a deadline that every socket of ours uses.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace mv {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Owns a file descriptor and closes it on every path.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// What a wait for a descriptor came to.
enum class Ready {
  Yes,      // fd is ready (or in error or closed: the next call tells)
  Late,     // the deadline passed first
  Stopped,  // stopFd became readable or its writer went away
  Failed,   // poll itself failed (EINTR only waits on)
};

// Waits until fd is ready for events (POLLIN, POLLOUT), the deadline passes
// or stopFd, when not -1, is readable; a stop wins over fd's readiness.
// A passed deadline still looks once, so what is already there is taken.
// Clock::time_point::max() waits without end.
Ready waitReady(int fd, short events, Clock::time_point deadline, int stopFd = -1);

// Connects to the socket at path, giving up after limit. The socket is
// non-blocking; use the functions below on it.
Result<UniqueFd> connectUnix(const std::string& path, Seconds limit);

MaybeError writeAll(int fd, std::string_view data, Clock::time_point deadline);

struct ReadOutcome {
  std::string data;
  MaybeError error;  // set when the read ended in a failure (deadline, reset, too long)
};

// Reads until the peer closes, the deadline passes, or more than cap bytes arrive.
ReadOutcome readUntilClose(int fd, Clock::time_point deadline, size_t cap);

// Reads up to and including the first newline, or until the peer closes,
// the deadline passes, or more than cap bytes arrive.
ReadOutcome readLine(int fd, Clock::time_point deadline, size_t cap);

}  // namespace mv

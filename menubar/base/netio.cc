/*
 * Implements the timed descriptor work declared in the header. Waits go through waitReady, which
 * turns a deadline into poll timeouts; waitFor narrows its answer to "late or not" for the connect
 * and read paths, while writeAll looks at the full answer. Both public readers share readUntil and
 * differ only in whether a newline ends the read. One deadline covers a whole operation, however
 * many system calls it takes. Failures come back as Error values, and a failed read still hands
 * over the bytes gathered before it.
 */
#include "base/netio.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/format.h"

namespace mv {

// o gives up its descriptor before ours is closed, so it ends up empty and its destructor closes
// nothing.
UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) reset(o.release());
  return *this;
}

// fd must not be the descriptor already held: that one would be closed and its dead number kept.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

// The count is cut to whole milliseconds, so one is added lest poll wake just before the deadline:
// 2.4 ms left gives 2, then 3. Under 1 ms gives 0, a poll that only looks. The 60 s cap keeps a
// distant deadline within an int.
int millisUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 60'000 ? 60'000 : static_cast<int>(left) + 1;
}

}  // namespace

// Late needs a poll with a zero timeout that found nothing. A longer poll that runs out goes round
// again, so a deadline 150 s away is waited for in pieces of about 60, 60 and 30 s.
Ready waitReady(int fd, short events, Clock::time_point deadline, int stopFd) {
  for (;;) {
    int ms = millisUntil(deadline);
    pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    int n = ::poll(p, stopFd < 0 ? 1 : 2, ms);
    if (n > 0) return stopFd >= 0 && p[1].revents != 0 ? Ready::Stopped : Ready::Yes;
    if (n < 0 && errno != EINTR) return Ready::Failed;
    if (n == 0 && ms == 0) return Ready::Late;
  }
}

namespace {

// Waits until fd is ready; false once the deadline has passed. A failed
// poll counts as ready, so that the next call reports the error.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  return waitReady(fd, events, deadline) != Ready::Late;
}

Error sysError(std::string_view what, int err) {
  return Error{format("%s: %s", {what, std::strerror(err)})};
}

ReadOutcome readUntil(int fd, Clock::time_point deadline, size_t cap, bool stopAtNewline) {
  ReadOutcome out;
  // The answer comes after the peer has read the request: a read before
  // that would only fail with EAGAIN, so wait for it first.
  if (!waitFor(fd, POLLIN, deadline)) {
    out.error = Error{"read: i/o timeout"};
    return out;
  }
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      size_t take = static_cast<size_t>(n);
      if (stopAtNewline) {
        // Bytes that arrived behind the newline in the same read are not returned.
        if (const void* nl = std::memchr(buf, '\n', take)) {
          out.data.append(buf, static_cast<const char*>(nl) - buf + 1);
          return out;
        }
      }
      out.data.append(buf, take);
      if (out.data.size() > cap) {
        out.error = Error{format("read: more than %d bytes", {static_cast<long long>(cap)})};
        return out;
      }
      continue;
    }
    // The peer closing is no error, even with nothing read or in the middle of a line; a caller of
    // readLine that needs a whole line must look for the newline itself.
    if (n == 0) return out;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      out.error = sysError("read", errno);
      return out;
    }
    if (!waitFor(fd, POLLIN, deadline)) {
      out.error = Error{"read: i/o timeout"};
      return out;
    }
  }
}

}  // namespace

Result<UniqueFd> connectUnix(const std::string& path, Seconds limit) {
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path exactly as long as sun_path is refused too, because the copy below includes the
  // terminating NUL.
  if (path.size() >= sizeof addr.sun_path) {
    return Error{format("connect %s: socket path too long", {path})};
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

  for (;;) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return sysError("socket", errno);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    // Saved at once, since later calls may overwrite errno.
    int err = errno;
    if (err == EINPROGRESS) {
      // Writable only means that the attempt is over; SO_ERROR below tells whether it succeeded.
      if (!waitFor(fd.get(), POLLOUT, deadline)) return Error{format("connect %s: i/o timeout", {path})};
      int soErr = 0;
      socklen_t len = sizeof soErr;
      ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soErr, &len);
      if (soErr == 0) return fd;
      return sysError(format("connect %s", {path}), soErr);
    }
    if (err != EAGAIN && err != EINTR) return sysError(format("connect %s", {path}), err);
    // A full listen queue refuses at once; try again until the limit.
    if (Clock::now() >= deadline) return Error{format("connect %s: i/o timeout", {path})};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

MaybeError writeAll(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    // MSG_DONTWAIT: a blocking socket (an accepted one) waits here, under the deadline.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      // A send may take only part of the data, so the view shrinks to what is still unsent.
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return sysError("write", errno);
    Ready ready = waitReady(fd, POLLOUT, deadline);
    if (ready == Ready::Late) return Error{"write: i/o timeout"};
    if (ready == Ready::Failed) return Error{"write: poll failed"};  // else send's EAGAIN again, for ever
  }
  return std::nullopt;
}

ReadOutcome readUntilClose(int fd, Clock::time_point deadline, size_t cap) {
  return readUntil(fd, deadline, cap, false);
}

ReadOutcome readLine(int fd, Clock::time_point deadline, size_t cap) {
  return readUntil(fd, deadline, cap, true);
}

}  // namespace mv

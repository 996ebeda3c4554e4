/*
 * Runs line-based exchanges over Unix-domain stream sockets under deadlines, with a detached
 * thread for each accepted connection. acceptLoop takes connections from a listening descriptor
 * and passes them through ConnectionThreads::start to the handler, which can use readLine,
 * writeAll and waitForPeerClose. These share one StopSignal, whose trigger ends their waits. To
 * shut down, trigger it, let acceptLoop return, then call waitIdle before the signal, the thread
 * counter or the handler is destroyed.
 */
#include "unix_socket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "base/netio.h"

namespace devhub {
namespace {

using mv::Clock;
using mv::Ready;
using mv::waitReady;

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

bool fillAddress(const std::string& path, sockaddr_un& address, std::string& error) {
  address = {};
  address.sun_family = AF_UNIX;
  // The >= keeps a byte for the terminating NUL: with Linux's 108-byte sun_path, the longest path
  // that fits has 107 characters.
  if (path.size() >= sizeof address.sun_path) {
    error = "socket path too long: " + path;
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

// If the pipe cannot be made, both descriptors stay -1, so valid() is false and triggered() is
// already true.
StopSignal::StopSignal() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    readFd_ = fds[0];
    writeFd_ = fds[1];
  }
}

StopSignal::~StopSignal() {
  trigger();
  if (readFd_ >= 0) ::close(readFd_);
}

// Nothing is ever written to the pipe. Closing the write end is a lasting state, so a poll that
// begins later wakes too, and the -1 makes a second call harmless.
void StopSignal::trigger() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (writeFd_ >= 0) {
    ::close(writeFd_);
    writeFd_ = -1;
  }
}

bool StopSignal::triggered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writeFd_ < 0;
}

int listenUnix(const std::string& path, std::string& error) {
  sockaddr_un address;
  if (!fillAddress(path, address, error)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = systemError("socket");
    return -1;
  }
  // bind creates the socket file and fails if the path already exists, so a leftover file must be
  // gone beforehand. The mode is narrowed before listen because no client can connect until then.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // The message is built before close, which may change errno.
    error = systemError("listen on " + path);
    ::close(fd);
    return -1;
  }
  return fd;
}

int connectUnix(const std::string& path, std::string& error) {
  sockaddr_un address;
  if (!fillAddress(path, address, error)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = systemError("socket");
    return -1;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = systemError("connect to " + path);
    ::close(fd);
    return -1;
  }
  return fd;
}

ReadResult readLine(int fd, std::size_t cap, Millis limit, const StopSignal& stop) {
  // Fixed once for the whole line, so a peer that trickles bytes cannot extend the limit.
  const auto deadline = Clock::now() + limit;
  ReadResult result;
  char chunk[64 * 1024];
  for (;;) {
    const Ready ready = waitReady(fd, POLLIN, deadline, stop.fd());
    if (ready != Ready::Yes) {
      result.status = ready == Ready::Late      ? ReadStatus::TimedOut
                      : ready == Ready::Stopped ? ReadStatus::Stopped
                                                : ReadStatus::Failed;
      return result;
    }
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) {
      result.status = ReadStatus::Failed;
      return result;
    }
    if (got == 0) {
      result.status = result.line.empty() ? ReadStatus::Closed : ReadStatus::Line;
      return result;
    }
    const std::string_view data(chunk, static_cast<std::size_t>(got));
    const auto newline = data.find('\n');
    // Without a newline, substr takes the whole chunk. Bytes after a newline are dropped, so a
    // second call would not see them.
    result.line.append(data.substr(0, newline));
    // Checked after the append, newline excluded: with cap 10, ten bytes pass and eleven give
    // TooLarge, even if the newline has arrived.
    if (result.line.size() > cap) {
      result.status = ReadStatus::TooLarge;
      return result;
    }
    if (newline != std::string_view::npos) {
      result.status = ReadStatus::Line;
      return result;
    }
  }
}

bool readUntilClosed(int fd, Millis limit, std::string& out) {
  const auto deadline = Clock::now() + limit;
  char chunk[64 * 1024];
  for (;;) {
    // A time-out still returns true if out holds anything. Data is appended, so pass out in empty.
    if (waitReady(fd, POLLIN, deadline) != Ready::Yes) return !out.empty();
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return !out.empty();
    out.append(chunk, static_cast<std::size_t>(got));
  }
}

bool writeAll(int fd, std::string_view data, Millis limit, const StopSignal& stop) {
  const auto deadline = Clock::now() + limit;
  while (!data.empty()) {
    if (waitReady(fd, POLLOUT, deadline, stop.fd()) != Ready::Yes) return false;
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; MSG_DONTWAIT keeps a
    // large send from blocking past the deadline.
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (sent < 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void waitForPeerClose(int fd, std::optional<Millis> limit, const StopSignal& stop) {
  const auto deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
  char chunk[4096];
  for (;;) {
    if (waitReady(fd, POLLIN, deadline, stop.fd()) != Ready::Yes) return;
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return;
  }
}

bool sleepUnlessStopped(Millis duration, const StopSignal& stop) {
  const auto deadline = Clock::now() + duration;
  // A failed wait waits again: only the time or the stop ends the sleep.
  for (;;) {
    const Ready ready = waitReady(stop.fd(), POLLIN, deadline);
    if (ready == Ready::Yes) return false;
    if (ready == Ready::Late) return true;
  }
}

bool ConnectionThreads::start(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (active_ >= max_) return false;
    // The slot is taken before the thread exists, so concurrent starts cannot exceed max_ and
    // waitIdle counts work that has not begun yet.
    ++active_;
  }
  auto body = [this, work = std::move(work)] {
    work();
    std::lock_guard<std::mutex> lock(mutex_);
    // Notifying under the lock keeps waitIdle from returning, and its caller from destroying this
    // object, before notify_all is done.
    if (--active_ == 0) idle_.notify_all();
  };
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(mutex_);
    // No thread will run the body, so its slot is given back here.
    if (--active_ == 0) idle_.notify_all();
    return false;
  }
}

void ConnectionThreads::waitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return active_ == 0; });
}

void acceptLoop(int listenFd, const StopSignal& stop, ConnectionThreads& threads,
                const std::function<void(int)>& handle) {
  for (;;) {
    if (waitReady(listenFd, POLLIN, Clock::time_point::max(), stop.fd()) != Ready::Yes) return;
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors: back off briefly rather than spin.
      if (errno == EMFILE || errno == ENFILE) sleepUnlessStopped(Millis(100), stop);
      continue;
    }
    // handle is captured by reference and must outlive every connection thread. When start
    // refuses, the handler never ran, so the descriptor is closed here.
    if (!threads.start([fd, &handle] { handle(fd); })) ::close(fd);
  }
}

}  // namespace devhub

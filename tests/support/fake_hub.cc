/*
 * Serves one connection at a time on a background thread, from the constructor until the
 * destructor. Each connection goes through the same steps: an optional request line is read and
 * recorded, then bytes, padding and tail are written, and the socket is closed at once or after a
 * hold. The waits on the socket and during a hold are short slices that look at stopping_ again,
 * which lets the destructor join soon. The mutex guards the recorded requests; the flag and the
 * byte count are atomics.
 */
#include "support/fake_hub.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace mvtest {

constexpr auto kLineLimit = std::chrono::seconds(10);

FakeHub::FakeHub(std::string socketPath, FakeReply reply) : path_(std::move(socketPath)), reply_(std::move(reply)) {
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
  ::unlink(path_.c_str());
  // Listening before the thread starts means a client can connect as soon as the constructor
  // returns.
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0) {
    throw std::runtime_error("fake hub cannot listen on " + path_);
  }
  thread_ = std::thread([this] { serve(); });
}

FakeHub::~FakeHub() {
  // The flag is set before the join, and the descriptor is closed only after it, so serve() never
  // polls a closed or reused number.
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  thread_.join();
  ::close(listenFd_);
  ::unlink(path_.c_str());
}

std::vector<std::string> FakeHub::requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

// The request line, or what came of it before the peer went quiet for
// kLineLimit or the hub was stopped.
std::string FakeHub::readLine(int fd) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + kLineLimit;
  while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char c;
    // One byte at a time, so nothing after the newline is taken from the socket. End of stream or
    // an error returns the partial line.
    if (::read(fd, &c, 1) != 1) break;
    line += c;
    if (c == '\n') break;
  }
  return line;
}

// Adds to sent across calls, partial writes included. MSG_NOSIGNAL turns a peer that has gone away
// into a false return instead of a SIGPIPE that would end the test.
bool FakeHub::sendAll(int fd, const char* data, size_t size, size_t& sent) {
  for (size_t off = 0; off < size;) {
    ssize_t n = ::send(fd, data + off, size - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
    sent += static_cast<size_t>(n);
  }
  return true;
}

void FakeHub::serve() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (reply_.readRequest) {
      std::string line = readLine(fd);
      std::lock_guard<std::mutex> lock(mu_);
      // Recorded before the answer is written, so a client that has its reply will find its
      // request in requests().
      requests_.push_back(line);
    }
    size_t sent = 0;
    bool open = sendAll(fd, reply_.bytes.data(), reply_.bytes.size(), sent);
    const std::string chunk(64 << 10, 'x');
    // Padding goes out in pieces of 64 KiB: 150000 bytes are sent as 65536, 65536 and 18928. A
    // failed send ends the loop and skips the tail.
    for (size_t left = reply_.padding; open && left > 0;) {
      size_t n = std::min(left, chunk.size());
      open = sendAll(fd, chunk.data(), n, sent);
      left -= n;
    }
    if (open) sendAll(fd, reply_.tail.data(), reply_.tail.size(), sent);
    // Stored once per connection, after the writing and before any hold; until then sent() still
    // gives the previous connection's count.
    sent_ = sent;
    if (!reply_.close) {
      auto until = std::chrono::steady_clock::now() + reply_.holdOpen;
      while (!stopping_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    ::close(fd);
  }
}

}  // namespace mvtest

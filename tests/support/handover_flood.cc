#include "support/handover_flood.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>

#include "support/tcp.h"

namespace mvtest {

using Clock = std::chrono::steady_clock;

Flood::Flood(int port, size_t count)
    : port_(port), fds_(count, -1), connected_(count, false), everConnected_(count, false) {
  thread_ = std::thread([this] { run(); });
}

Flood::~Flood() {
  stop_ = true;
  thread_.join();
  for (int fd : fds_) {
    if (fd >= 0) ::close(fd);
  }
}

int Flood::open(size_t i) {
  connected_[i] = false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;  // tried again on the next turn
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  return fd;
}

void Flood::run() {
  for (size_t i = 0; i < fds_.size(); ++i) fds_[i] = open(i);
  std::vector<pollfd> polled(fds_.size());
  const std::string half = "GET /approve?id=";
  while (!stop_) {
    for (size_t i = 0; i < fds_.size(); ++i) {
      polled[i] = {fds_[i], static_cast<short>(connected_[i] ? POLLIN : POLLOUT), 0};
    }
    if (::poll(polled.data(), polled.size(), 50) < 0) continue;
    size_t held = 0;
    for (size_t i = 0; i < fds_.size(); ++i) {
      short ev = polled[i].revents;
      bool gone = (ev & (POLLERR | POLLHUP)) != 0;
      if (!gone && connected_[i] && (ev & POLLIN) != 0) {
        char c;
        ssize_t n = ::recv(fds_[i], &c, 1, MSG_DONTWAIT);
        gone = n == 0 || (n < 0 && errno != EAGAIN);
      }
      if (!gone && !connected_[i] && (ev & POLLOUT) != 0) {
        connected_[i] = true;
        if (!everConnected_[i]) {
          everConnected_[i] = true;
          ++connectedOnce_;
        }
        // Every other one starts a request it never finishes.
        if (i % 2 == 0) ::send(fds_[i], half.data(), half.size(), MSG_NOSIGNAL);
      }
      if (gone || fds_[i] < 0) {
        if (fds_[i] >= 0) ::close(fds_[i]);
        fds_[i] = open(i);
      }
      if (connected_[i]) ++held;
    }
    held_ = held;
  }
}

HandOverExchange handOver(int port, const std::string& hash, std::chrono::milliseconds limit) {
  HandOverExchange out;
  auto start = Clock::now();
  int fd = mvtest::connectLoopback(port);
  if (fd < 0) return out;
  std::string request = "GET /approve?id=abcdefghijklmnopqrstuv&hash=" + hash + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                        std::to_string(port) + "\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + limit - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      if (answer.compare(0, 9, "HTTP/1.1 ") == 0) out.status = std::stoi(answer.substr(9, 3));
      out.took = Clock::now() - start;
      break;
    }
    answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

size_t openDescriptors(pid_t pid) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

}  // namespace mvtest

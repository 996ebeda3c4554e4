#include "base/tcpserve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "base/httpconn.h"
#include "base/netio.h"

namespace mv {

namespace {

constexpr size_t kMostConnections = 256;
constexpr int kAcceptsPerTurn = 64;  // then the open connections get their turn
constexpr auto kOutOfFilesPause = std::chrono::milliseconds(50);

Error listenError() { return Error{std::string("listen tcp 127.0.0.1:0: ") + std::strerror(errno)}; }

unsigned long long openFileLimit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return 1024;
  return files.rlim_cur;
}

// One connection: reading its head until the head is in, then writing its
// answer until the answer is out.
struct Connection {
  Connection(int socket, const TcpLimits& limits, Clock::time_point now)
      : fd(socket), head(limits.headBytes), firstByteBy(now + limits.firstByte), headBy(now + limits.head) {}

  UniqueFd fd;
  HttpHeadCollector head;
  Clock::time_point firstByteBy, headBy;
  bool gotByte = false;
  bool writing = false;
  std::string out;
  size_t sent = 0;
  Clock::time_point writeBy;
  bool done = false;  // to be closed

  Clock::time_point deadline() const {
    if (writing) return writeBy;
    return gotByte ? headBy : std::min(firstByteBy, headBy);
  }
};

}  // namespace

size_t connectionCap(unsigned long long openFileLimit) {
  return static_cast<size_t>(std::clamp<unsigned long long>(openFileLimit / 4, 1, kMostConnections));
}

// The thread owns the connections; nothing else touches them. Connections
// are kept in the order they were accepted, so the oldest comes first.
struct TcpServer::State {
  UniqueFd listener;
  UniqueFd wake[2];  // a byte in wake[1] ends the serving thread
  std::thread thread;
  int port = 0;
  TcpLimits limits;
  Answer answer;
  std::vector<std::unique_ptr<Connection>> open;
  Clock::time_point acceptAgainAt{};  // after running out of descriptors

  static void finish(Connection& c) {
    ::shutdown(c.fd.get(), SHUT_RDWR);
    c.fd.reset();
    c.done = true;
  }

  void writeSome(Connection& c) {
    while (c.sent < c.out.size()) {
      ssize_t n = ::send(c.fd.get(), c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        c.sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // the rest when it can take more
      break;  // a failed send needs no answer: the connection ends anyway
    }
    finish(c);
  }

  void readSome(Connection& c, Clock::time_point now) {
    char chunk[4096];
    for (;;) {
      ssize_t n = ::recv(c.fd.get(), chunk, std::min(sizeof chunk, c.head.room()), MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) return finish(c);  // closed, reset or gone
      c.gotByte = true;
      switch (c.head.add(std::string_view(chunk, static_cast<size_t>(n)))) {
        case HttpHeadCollector::State::More: continue;
        case HttpHeadCollector::State::TooLong: return finish(c);
        case HttpHeadCollector::State::Done: break;
      }
      c.out = answer(c.head.take());
      c.writing = true;
      c.writeBy = now + limits.write;
      return writeSome(c);
    }
  }

  // Makes room for one more: the oldest connection still without its
  // answer goes. False when every open one is being answered.
  bool dropOldestUnanswered() {
    for (auto& c : open) {
      if (!c->done && !c->writing) {
        finish(*c);
        return true;
      }
    }
    return false;
  }

  void sweep() {
    std::erase_if(open, [](const std::unique_ptr<Connection>& c) { return c->done; });
  }

  void acceptSome(Clock::time_point now) {
    size_t cap = limits.connections;
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
      sweep();
      if (open.size() >= cap) {
        if (!dropOldestUnanswered()) return;
        sweep();
      }
      int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
        // Out of descriptors, though under the cap: what else the process
        // holds comes first; give up an unanswered connection, or wait.
        if (dropOldestUnanswered()) continue;
        acceptAgainAt = now + kOutOfFilesPause;
        return;
      }
      if (fd < 0) return;  // none waiting (or the client gave up)
      open.push_back(std::make_unique<Connection>(fd, limits, now));
      // A browser sends its request with the connection: often it is here already.
      readSome(*open.back(), now);
    }
  }

  void expire(Clock::time_point now) {
    for (auto& c : open) {
      if (!c->done && now >= c->deadline()) finish(*c);
    }
    sweep();
  }

  void serveLoop() {
    std::vector<pollfd> polled;
    for (;;) {
      auto now = Clock::now();
      expire(now);
      // Full of connections being answered: the new ones wait in the backlog.
      bool accepting = now >= acceptAgainAt && (open.size() < limits.connections ||
                                                std::any_of(open.begin(), open.end(), [](const auto& c) {
                                                  return !c->writing;
                                                }));
      Clock::time_point next = accepting ? Clock::time_point::max() : acceptAgainAt;
      polled.clear();
      polled.push_back({wake[0].get(), POLLIN, 0});
      polled.push_back({accepting ? listener.get() : -1, POLLIN, 0});
      for (const auto& c : open) {
        polled.push_back({c->fd.get(), static_cast<short>(c->writing ? POLLOUT : POLLIN), 0});
        next = std::min(next, c->deadline());
      }
      int timeout = -1;
      if (next != Clock::time_point::max()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
        timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
      }
      int n = ::poll(polled.data(), polled.size(), timeout);
      if (n < 0 && errno != EINTR) return;
      if (n <= 0) continue;
      if (polled[0].revents != 0) return;
      now = Clock::now();
      // The open connections first: what they sent was here before the new ones.
      for (size_t i = 0; i < open.size(); ++i) {
        Connection& c = *open[i];
        if (polled[i + 2].revents == 0 || c.done) continue;
        if (c.writing) {
          writeSome(c);
        } else {
          readSome(c, now);
        }
      }
      sweep();
      if (polled[1].revents != 0) acceptSome(now);
    }
  }
};

TcpServer::TcpServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

TcpServer::~TcpServer() { stop(); }

Result<std::unique_ptr<TcpServer>> TcpServer::listenLoopback(const TcpLimits& limits) {
  auto state = std::make_unique<State>();
  state->limits = limits;
  if (state->limits.connections == 0) state->limits.connections = connectionCap(openFileLimit());
  state->listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (state->listener.get() < 0) return listenError();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // A wide backlog: a burst of connections would otherwise wait for SYN retries.
  if (::bind(state->listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(state->listener.get(), 1024) != 0 ||
      ::getsockname(state->listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return listenError();
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return listenError();
  state->wake[0].reset(pipeFds[0]);
  state->wake[1].reset(pipeFds[1]);
  state->port = ntohs(addr.sin_port);
  return std::unique_ptr<TcpServer>(new TcpServer(std::move(state)));
}

int TcpServer::port() const { return state_->port; }

size_t TcpServer::capacity() const { return state_->limits.connections; }

void TcpServer::start(Answer answer) {
  if (state_->thread.joinable()) return;
  state_->answer = std::move(answer);
  State* s = state_.get();
  state_->thread = std::thread([s] { s->serveLoop(); });
}

void TcpServer::stop() {
  if (!state_->thread.joinable()) return;
  char byte = 1;
  while (::write(state_->wake[1].get(), &byte, 1) < 0 && errno == EINTR) {
  }
  state_->thread.join();
  state_->open.clear();
  state_->listener.reset();
}

}  // namespace mv

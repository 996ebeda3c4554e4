#include "base/tcpserve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "base/netio.h"

namespace mv {

namespace {

constexpr int kMaxConnections = 4096;  // served at once; more wait in the backlog
constexpr size_t kConnectionStack = 1 << 20;

Error listenError() { return Error{std::string("listen tcp 127.0.0.1:0: ") + std::strerror(errno)}; }

}  // namespace

// One thread accepts; each connection gets a thread of its own instead of
// a fixed pool, which idle connections would hold up, each for its whole
// deadline, while valid requests queued behind them. Each connection's
// thread ends when its Serve returns, so Serve keeps deadlines of its own.
struct TcpServer::State {
  UniqueFd listener;
  UniqueFd wake[2];  // a byte in wake[1] ends the accepting thread
  std::thread acceptor;
  int port = 0;
  Serve serve;

  std::mutex mu;
  std::condition_variable cv;
  int live = 0;  // connection threads running; guarded by mu

  struct Task {
    State* state;
    int fd;
  };

  static void* runConnection(void* arg) {
    std::unique_ptr<Task> task(static_cast<Task*>(arg));
    task->state->serve(task->fd);
    ::shutdown(task->fd, SHUT_RDWR);
    ::close(task->fd);
    std::lock_guard<std::mutex> lock(task->state->mu);
    --task->state->live;
    task->state->cv.notify_all();
    return nullptr;
  }

  void startConnection(int fd) {
    {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return live < kMaxConnections; });
      ++live;
    }
    auto* task = new Task{this, fd};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConnectionStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, &State::runConnection, task);
    pthread_attr_destroy(&attr);
    if (rc != 0) runConnection(task);  // the connection must still be served and closed
  }

  void acceptLoop() {
    for (;;) {
      if (waitReady(listener.get(), POLLIN, Clock::time_point::max(), wake[0].get()) != Ready::Yes) return;
      int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
      // Out of descriptors: let the connections that hold them end first.
      if (fd < 0 && (errno == EMFILE || errno == ENFILE)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (fd >= 0) startConnection(fd);
    }
  }

  void waitForConnections() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return live == 0; });
  }
};

TcpServer::TcpServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

TcpServer::~TcpServer() { stop(); }

Result<std::unique_ptr<TcpServer>> TcpServer::listenLoopback() {
  auto state = std::make_unique<State>();
  state->listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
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

void TcpServer::start(Serve serve) {
  if (state_->acceptor.joinable()) return;
  state_->serve = std::move(serve);
  State* s = state_.get();
  state_->acceptor = std::thread([s] { s->acceptLoop(); });
}

void TcpServer::stop() {
  if (!state_->acceptor.joinable()) return;
  char byte = 1;
  while (::write(state_->wake[1].get(), &byte, 1) < 0 && errno == EINTR) {
  }
  state_->acceptor.join();
  state_->listener.reset();
  state_->waitForConnections();
}

}  // namespace mv

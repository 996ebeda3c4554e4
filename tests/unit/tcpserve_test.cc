// The thread-per-connection listener: each connection served on its own
// and closed after its Serve; stop waits for the ones still served.
#include "base/tcpserve.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "base/netio.h"
#include "support/tcp.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

// Reads one byte within limit; -1 when none came, 0 when the peer closed.
int readByte(int fd, std::chrono::milliseconds limit) {
  if (waitReady(fd, POLLIN, Clock::now() + limit) != Ready::Yes) return -1;
  char c = 0;
  ssize_t n = ::recv(fd, &c, 1, 0);
  return n <= 0 ? 0 : static_cast<unsigned char>(c);
}

// Serve echoes the first byte; after a "w" it first waits for release.
class TcpServing : public ::testing::Test {
 protected:
  void SetUp() override {
    auto listening = TcpServer::listenLoopback();
    ASSERT_TRUE(listening) << listening.error().text;
    server = std::move(listening).value();
    ASSERT_GT(server->port(), 0);
    server->start([this](int fd) {
      char c = 0;
      if (::recv(fd, &c, 1, 0) != 1) return;
      if (c == 'w') released.wait();
      ::send(fd, &c, 1, MSG_NOSIGNAL);
    });
  }
  void TearDown() override {
    if (!releasedOnce) release.set_value();
  }

  UniqueFd send(char c) {
    UniqueFd fd(mvtest::connectLoopback(server->port()));
    EXPECT_GE(fd.get(), 0);
    EXPECT_EQ(::send(fd.get(), &c, 1, MSG_NOSIGNAL), 1);
    return fd;
  }
  void letGo() {
    releasedOnce = true;
    release.set_value();
  }

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool releasedOnce = false;
  std::unique_ptr<TcpServer> server;
};

TEST_F(TcpServing, AConnectionThatWaitsHoldsUpNoOther) {
  UniqueFd waiting = send('w');
  UniqueFd other = send('o');
  EXPECT_EQ(readByte(other.get(), 10s), 'o');
  // The server closes a connection once its Serve returned.
  EXPECT_EQ(readByte(other.get(), 10s), 0);
  letGo();
  EXPECT_EQ(readByte(waiting.get(), 10s), 'w');
}

TEST_F(TcpServing, StopWaitsForTheConnectionsStillServed) {
  UniqueFd waiting = send('w');
  // Its Serve is running once another connection, accepted after it, is answered.
  UniqueFd other = send('o');
  ASSERT_EQ(readByte(other.get(), 10s), 'o');
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    server->stop();
    stopped = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(stopped);
  letGo();
  stopper.join();
  EXPECT_EQ(readByte(waiting.get(), 10s), 'w');
  // No longer listening.
  UniqueFd late(mvtest::connectLoopback(server->port()));
  EXPECT_LT(late.get(), 0);
}

}  // namespace
}  // namespace mv

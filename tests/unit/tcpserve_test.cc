// The one-thread listener: a head answered and the connection closed; the
// deadlines for the first byte and the whole head; a full server drops its
// oldest unanswered connection for a new one; stop closes what is open.
#include "base/tcpserve.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/netio.h"
#include "support/tcp.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

// Reads until the peer closes or limit passes; what came, and whether it closed.
struct Heard {
  std::string data;
  bool closed = false;
};
Heard hear(int fd, std::chrono::milliseconds limit) {
  Heard heard;
  auto deadline = Clock::now() + limit;
  char buf[4096];
  while (waitReady(fd, POLLIN, deadline) == Ready::Yes) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) {
      heard.closed = n == 0 || errno == ECONNRESET;
      if (heard.closed) break;
      continue;
    }
    heard.data.append(buf, static_cast<size_t>(n));
  }
  return heard;
}

bool sendText(int fd, std::string_view text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Answers each head with "seen:" and the head.
class TcpServing : public ::testing::Test {
 protected:
  void serve(TcpLimits limits) {
    auto listening = TcpServer::listenLoopback(limits);
    ASSERT_TRUE(listening) << listening.error().text;
    server = std::move(listening).value();
    ASSERT_GT(server->port(), 0);
    server->start([this](std::string_view head) {
      std::lock_guard<std::mutex> lock(mu);
      heads.emplace_back(head);
      return "seen:" + std::string(head);
    });
  }
  UniqueFd connect() {
    UniqueFd fd(mvtest::connectLoopback(server->port()));
    EXPECT_GE(fd.get(), 0);
    return fd;
  }

  static constexpr TcpLimits kQuick{.firstByte = 200ms, .head = 1500ms, .write = 1s, .headBytes = 64};
  std::mutex mu;
  std::vector<std::string> heads;  // guarded by mu
  std::unique_ptr<TcpServer> server;
};

TEST_F(TcpServing, AHeadIsAnsweredAndTheConnectionClosed) {
  serve({.firstByte = 5s, .head = 5s, .write = 5s, .headBytes = 1024});
  // Another that stays silent holds up nothing.
  UniqueFd silent = connect();
  UniqueFd fd = connect();
  ASSERT_TRUE(sendText(fd.get(), "GET / HTTP/1.1\r\n"));
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(sendText(fd.get(), "Host: a\r\n\r\nafter"));
  Heard heard = hear(fd.get(), 5s);
  EXPECT_EQ(heard.data, "seen:GET / HTTP/1.1\r\nHost: a");
  EXPECT_TRUE(heard.closed);
}

TEST_F(TcpServing, DeadlinesAndTheSizeLimitCloseUnanswered) {
  serve(kQuick);
  struct Row {
    const char* name;
    std::vector<std::string> parts;  // sent 100 ms apart
    std::chrono::milliseconds atLeast, atMost;  // when the server closes, from the connect
  };
  const Row rows[] = {
      // Closed well before the whole head's deadline.
      {.name = "silent: the first byte's deadline", .parts = {}, .atLeast = 150ms, .atMost = 1200ms},
      // A byte every 100 ms would take 2.5 s.
      {.name = "trickling: the whole head's deadline", .parts = std::vector<std::string>(25, "G"),
       .atLeast = 1400ms, .atMost = 2400ms},
      {.name = "too long", .parts = {std::string(80, 'a')}, .atLeast = 0ms, .atMost = 1000ms},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto start = Clock::now();
    UniqueFd fd = connect();
    std::thread sender([&] {
      for (const std::string& part : row.parts) {
        if (!sendText(fd.get(), part)) return;
        std::this_thread::sleep_for(100ms);
      }
    });
    Heard heard = hear(fd.get(), 5s);
    auto took = Clock::now() - start;
    sender.join();
    EXPECT_EQ(heard.data, "");
    EXPECT_TRUE(heard.closed);
    EXPECT_GE(took, row.atLeast);
    EXPECT_LE(took, row.atMost);
  }
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_TRUE(heads.empty());
}

TEST_F(TcpServing, WhenFullTheOldestUnansweredGoesForANewOne) {
  TcpLimits limits{.firstByte = 10s, .head = 10s, .write = 10s, .headBytes = 64, .connections = 3};
  serve(limits);
  ASSERT_EQ(server->capacity(), 3u);
  std::vector<UniqueFd> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(connect());
    // One at a time, so that the server sees them in this order.
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(sendText(idle[2].get(), "partial"));
  UniqueFd fresh = connect();
  ASSERT_TRUE(sendText(fresh.get(), "GET\r\n\r\n"));
  EXPECT_EQ(hear(fresh.get(), 5s).data, "seen:GET");
  // The oldest went for the new one; the answered one left room for the next.
  EXPECT_TRUE(hear(idle[0].get(), 2s).closed);
  EXPECT_FALSE(hear(idle[1].get(), 200ms).closed);
  EXPECT_FALSE(hear(idle[2].get(), 200ms).closed);
  UniqueFd next = connect();
  ASSERT_TRUE(sendText(next.get(), "NEXT\r\n\r\n"));
  EXPECT_EQ(hear(next.get(), 5s).data, "seen:NEXT");
  EXPECT_FALSE(hear(idle[1].get(), 200ms).closed);
}

TEST_F(TcpServing, StopClosesWhatIsOpenAndListensNoMore) {
  serve({.firstByte = 10s, .head = 10s, .write = 10s, .headBytes = 64});
  UniqueFd waiting = connect();
  ASSERT_TRUE(sendText(waiting.get(), "GET"));
  // It is open once a later one has been answered.
  UniqueFd other = connect();
  ASSERT_TRUE(sendText(other.get(), "O\r\n\r\n"));
  ASSERT_EQ(hear(other.get(), 5s).data, "seen:O");
  auto start = Clock::now();
  server->stop();
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_TRUE(hear(waiting.get(), 2s).closed);
  UniqueFd late(mvtest::connectLoopback(server->port()));
  EXPECT_LT(late.get(), 0);
}

TEST(TcpConnectionCap, AQuarterOfTheFileLimitAtMost256) {
  struct Row {
    unsigned long long limit;
    size_t cap;
  };
  for (const Row& row : {Row{1024, 256}, Row{524288, 256}, Row{512, 128}, Row{64, 16}, Row{3, 1}}) {
    SCOPED_TRACE(row.limit);
    EXPECT_EQ(connectionCap(row.limit), row.cap);
  }
}

}  // namespace
}  // namespace mv

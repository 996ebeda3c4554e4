// An HTTP exchange on a connection: the head read under one deadline and
// size limit, and the answer's bytes.
#include "base/httpconn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace mv {
namespace {

using namespace std::chrono_literals;

TEST(HttpAnswer, BytesInOrderAndHeadLeavesTheBodyOut) {
  HttpAnswer a{.status = "404 Not Found", .fields = {{"Connection", "close"}, {"X-A", "b"}}, .body = "gone\n"};
  EXPECT_EQ(writeHttpAnswer(a, true),
            "HTTP/1.1 404 Not Found\r\nConnection: close\r\nX-A: b\r\nContent-Length: 5\r\n\r\ngone\n");
  EXPECT_EQ(writeHttpAnswer(a, false), "HTTP/1.1 404 Not Found\r\nConnection: close\r\nX-A: b\r\nContent-Length: 5\r\n\r\n");
}

TEST(HttpHeadText, WholeHeadLimitAndDeadline) {
  struct Row {
    const char* name;
    std::vector<std::string> parts;  // written one after another, 20 ms apart
    bool closeAfter;                 // the client closes after its parts
    size_t cap;
    std::optional<std::string> expected;
  };
  const Row rows[] = {
      {.name = "in one part", .parts = {"GET / HTTP/1.1\r\nHost: a\r\n\r\nbody"}, .closeAfter = false, .cap = 1024,
       .expected = "GET / HTTP/1.1\r\nHost: a"},
      // The blank line found across parts, however they split it.
      {.name = "split in the blank line", .parts = {"GET / HTTP/1.1\r\n\r", "\n"}, .closeAfter = false, .cap = 1024,
       .expected = "GET / HTTP/1.1"},
      {.name = "byte by byte", .parts = {"G", "E", "T", "\r", "\n", "\r", "\n"}, .closeAfter = false, .cap = 1024,
       .expected = "GET"},
      {.name = "over the limit", .parts = {std::string(100, 'a') + "\r\n\r\n"}, .closeAfter = false, .cap = 64,
       .expected = std::nullopt},
      {.name = "closed before the blank line", .parts = {"GET / HTTP/1.1\r\n"}, .closeAfter = true, .cap = 1024,
       .expected = std::nullopt},
      {.name = "never finished", .parts = {"GET / HTTP/1.1\r\n"}, .closeAfter = false, .cap = 1024,
       .expected = std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd server(pair[0]), client(pair[1]);
    std::thread writer([&] {
      for (const std::string& part : row.parts) {
        ::send(client.get(), part.data(), part.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(20ms);
      }
      if (row.closeAfter) ::shutdown(client.get(), SHUT_WR);
    });
    auto start = Clock::now();
    EXPECT_EQ(readHttpHeadText(server.get(), start + 1s, row.cap), row.expected);
    // One deadline for the whole head.
    EXPECT_LT(Clock::now() - start, 5s);
    writer.join();
  }
}

}  // namespace
}  // namespace mv

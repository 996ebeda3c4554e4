// An HTTP exchange on a connection: the head collected under one size
// limit, and the answer's bytes.
#include "base/httpconn.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace mv {
namespace {

TEST(HttpAnswer, BytesInOrderAndHeadLeavesTheBodyOut) {
  HttpAnswer a{.status = "404 Not Found", .fields = {{"Connection", "close"}, {"X-A", "b"}}, .body = "gone\n"};
  EXPECT_EQ(writeHttpAnswer(a, true),
            "HTTP/1.1 404 Not Found\r\nConnection: close\r\nX-A: b\r\nContent-Length: 5\r\n\r\ngone\n");
  EXPECT_EQ(writeHttpAnswer(a, false), "HTTP/1.1 404 Not Found\r\nConnection: close\r\nX-A: b\r\nContent-Length: 5\r\n\r\n");
}

TEST(HttpHeadCollector, TheHeadWithinItsLimitHoweverItIsSplit) {
  using State = HttpHeadCollector::State;
  struct Row {
    const char* name;
    std::vector<std::string> pieces;  // added one after another
    size_t cap;
    State last;                       // what the last piece gave
    std::string head;                 // when Done
  };
  const Row rows[] = {
      {.name = "in one piece", .pieces = {"GET / HTTP/1.1\r\nHost: a\r\n\r\nbody"}, .cap = 1024,
       .last = State::Done, .head = "GET / HTTP/1.1\r\nHost: a"},
      {.name = "split in the blank line", .pieces = {"GET / HTTP/1.1\r\n\r", "\n"}, .cap = 1024,
       .last = State::Done, .head = "GET / HTTP/1.1"},
      {.name = "byte by byte", .pieces = {"G", "E", "T", "\r", "\n", "\r", "\n"}, .cap = 1024,
       .last = State::Done, .head = "GET"},
      {.name = "not yet", .pieces = {"GET / HTTP/1.1\r\n", "Host: a\r\n"}, .cap = 1024, .last = State::More, .head = ""},
      {.name = "blank line as the last byte allowed", .pieces = {"GET\r\n\r\n"}, .cap = 7, .last = State::Done,
       .head = "GET"},
      {.name = "over the limit", .pieces = {std::string(100, 'a') + "\r\n\r\n"}, .cap = 64,
       .last = State::TooLong, .head = ""},
      {.name = "over the limit in pieces", .pieces = {std::string(40, 'a'), std::string(24, 'a')}, .cap = 64,
       .last = State::TooLong, .head = ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HttpHeadCollector head(row.cap);
    State state = State::More;
    for (const std::string& piece : row.pieces) {
      ASSERT_EQ(state, State::More);
      state = head.add(std::string_view(piece).substr(0, head.room()));
    }
    EXPECT_EQ(state, row.last);
    if (state == State::Done) {
      EXPECT_EQ(head.take(), row.head);
    }
  }
}

}  // namespace
}  // namespace mv

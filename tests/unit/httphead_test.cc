#include "base/httphead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mv {
namespace {

TEST(HttpHead, ReadsOrRefusesTheWholeHead) {
  struct Case {
    std::string name, head;
    bool readable;
  };
  const std::vector<Case> cases = {
      {.name = "request line alone", .head = "GET /approve?id=a HTTP/1.1", .readable = true},
      {.name = "HTTP/1.0", .head = "GET / HTTP/1.0", .readable = true},
      {.name = "fields", .head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nSec-Fetch-Mode: navigate",
       .readable = true},
      {.name = "empty value", .head = "GET / HTTP/1.1\r\nSec-Fetch-Dest:", .readable = true},
      {.name = "bytes above ASCII in a value", .head = "GET / HTTP/1.1\r\nX-Name: caf\xc3\xa9", .readable = true},
      {.name = "nothing", .head = "", .readable = false},
      {.name = "trailing line break", .head = "GET / HTTP/1.1\r\n", .readable = false},
      {.name = "HTTP/2", .head = "GET / HTTP/2", .readable = false},
      {.name = "HTTP/0.9 form", .head = "GET /", .readable = false},
      {.name = "no version", .head = "GET / ", .readable = false},
      {.name = "two blanks", .head = "GET  / HTTP/1.1", .readable = false},
      {.name = "blank in the target", .head = "GET /a b HTTP/1.1", .readable = false},
      {.name = "tab in the target", .head = "GET /a\tb HTTP/1.1", .readable = false},
      {.name = "control in the target", .head = "GET /a\x01 HTTP/1.1", .readable = false},
      {.name = "method not a token", .head = "G(T / HTTP/1.1", .readable = false},
      {.name = "lower-case version", .head = "GET / http/1.1", .readable = false},
      {.name = "bare LF between lines", .head = "GET / HTTP/1.1\nHost: a", .readable = false},
      {.name = "bare CR in a value", .head = "GET / HTTP/1.1\r\nHost: a\rb", .readable = false},
      {.name = "NUL in a value", .head = "GET / HTTP/1.1\r\nHost: a" + std::string(1, '\0') + "b",
       .readable = false},
      {.name = "folded line", .head = "GET / HTTP/1.1\r\nX-A: a\r\n b", .readable = false},
      {.name = "blank before the colon", .head = "GET / HTTP/1.1\r\nHost : a", .readable = false},
      {.name = "no colon", .head = "GET / HTTP/1.1\r\nHost a", .readable = false},
      {.name = "empty name", .head = "GET / HTTP/1.1\r\n: a", .readable = false},
      {.name = "empty line among fields", .head = "GET / HTTP/1.1\r\n\r\nHost: a", .readable = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readHttpHead(c.head).has_value(), c.readable);
  }
}

TEST(HttpHead, FieldsByNameWithoutCase) {
  // Host appears twice in different case. Both count, but value gives the first, so a caller that
  // needs a single Host must ask count too.
  auto head = readHttpHead(
      "GET /approve?id=a%20b HTTP/1.1\r\nhost:  127.0.0.1:80 \t\r\nX-Pad: a : b\r\nHOST: evil.example\r\nSec-Fetch-Mode:\t");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->method, "GET");
  EXPECT_EQ(head->target, "/approve?id=a%20b");
  EXPECT_EQ(head->count("Host"), 2u);
  EXPECT_EQ(head->value("Host"), "127.0.0.1:80");  // the first, without blanks around it
  // Only the first colon parts name from value, and blanks inside the value stay.
  EXPECT_EQ(head->value("x-pad"), "a : b");
  EXPECT_EQ(head->count("Sec-Fetch-Mode"), 1u);
  // An empty value and a missing field are told apart by count: 1 here, 0 for the one below.
  EXPECT_EQ(head->value("Sec-Fetch-Mode"), "");
  EXPECT_EQ(head->count("Sec-Fetch-Dest"), 0u);
}

}  // namespace
}  // namespace mv

/*
 * Checks the reading of an HTTP request head, given as one text without the blank line that ends
 * it. readHttpHead returns nothing if any part is malformed, so a caller never gets half a head.
 * One test sorts heads into readable and refused, and the other looks up fields in an accepted
 * one.
 */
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
  // Lines must be parted by CR LF, and a break after the last line is refused as well. Most
  // refused heads differ from a good one in a single point, so each pins one rule.
  const std::vector<Case> cases = {
      {"request line alone", "GET /approve?id=a HTTP/1.1", true},
      {"HTTP/1.0", "GET / HTTP/1.0", true},
      {"fields", "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nSec-Fetch-Mode: navigate", true},
      {"empty value", "GET / HTTP/1.1\r\nSec-Fetch-Dest:", true},
      {"bytes above ASCII in a value", "GET / HTTP/1.1\r\nX-Name: caf\xc3\xa9", true},
      {"nothing", "", false},
      {"trailing line break", "GET / HTTP/1.1\r\n", false},
      {"HTTP/2", "GET / HTTP/2", false},
      {"HTTP/0.9 form", "GET /", false},
      {"no version", "GET / ", false},
      {"two blanks", "GET  / HTTP/1.1", false},
      {"blank in the target", "GET /a b HTTP/1.1", false},
      {"tab in the target", "GET /a\tb HTTP/1.1", false},
      {"control in the target", "GET /a\x01 HTTP/1.1", false},
      {"method not a token", "G(T / HTTP/1.1", false},
      {"lower-case version", "GET / http/1.1", false},
      {"bare LF between lines", "GET / HTTP/1.1\nHost: a", false},
      {"bare CR in a value", "GET / HTTP/1.1\r\nHost: a\rb", false},
      {"NUL in a value", "GET / HTTP/1.1\r\nHost: a" + std::string(1, '\0') + "b", false},
      {"folded line", "GET / HTTP/1.1\r\nX-A: a\r\n b", false},
      {"blank before the colon", "GET / HTTP/1.1\r\nHost : a", false},
      {"no colon", "GET / HTTP/1.1\r\nHost a", false},
      {"empty name", "GET / HTTP/1.1\r\n: a", false},
      {"empty line among fields", "GET / HTTP/1.1\r\n\r\nHost: a", false},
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

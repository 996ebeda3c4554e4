#include "native/console/openeraddress.h"

#include <gtest/gtest.h>

namespace {

// What the system opener is given: the attacker's addresses from a page or
// a forged message never reach it as they were written.
TEST(OpenerAddress, WhatTheOpenerGets) {
  struct Case {
    const char* given;
    const char* opened;  // empty: nothing is opened
  };
  const Case cases[] = {
      {.given = "https://example.com/docs", .opened = "https://example.com/docs"},
      {.given = "HTTP://Example.com/a?b=c#d", .opened = "http://Example.com/a?b=c#d"},
      {.given = "https://example.com/a%20b", .opened = "https://example.com/a%20b"},
      {.given = "mailto:help@example.com", .opened = "mailto:help@example.com"},
      {.given = "mailto:help@example.com?subject=Hi", .opened = "mailto:help@example.com?subject=Hi"},
      {.given = "mailto:x@example.com?attach=/etc/passwd", .opened = "mailto:x@example.com"},
      {.given = "mailto:x@example.com?subject=a&Attachment=%2Fetc%2Fpasswd&body=b",
       .opened = "mailto:x@example.com?subject=a&body=b"},
      {.given = "mailto:x@example.com?%61ttach=/etc/passwd", .opened = "mailto:x@example.com"},
      {.given = "MAILTO:x@example.com?attach=/etc/passwd&attach=~/.ssh/id_rsa", .opened = "mailto:x@example.com"},
      // A line break, a tab or a space: GLib's own parser would carry them.
      {.given = "http://evil.example/a\nfile:///etc/passwd", .opened = ""},
      {.given = "http://evil.example/a\rb", .opened = ""},
      {.given = "http://evil.example/a\tb", .opened = ""},
      {.given = "http://evil.example/a b", .opened = ""},
      {.given = "http://evil.example/a\x7f", .opened = ""},
      {.given = " https://example.com/", .opened = ""},
      {.given = "file:///etc/passwd", .opened = ""},
      {.given = "tel:+1555", .opened = ""},
      {.given = "javascript:alert(1)", .opened = ""},
      {.given = "https://", .opened = ""},
      {.given = "http:///etc/passwd", .opened = ""},
      {.given = "", .opened = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(mv::native::openerAddress(c.given), c.opened);
  }
}

}  // namespace

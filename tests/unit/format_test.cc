#include "base/format.h"

#include <gtest/gtest.h>

namespace mv {
namespace {

TEST(Format, Verbs) {
  struct Case {
    std::string got, want;
  };
  MaybeError none;
  MaybeError failed = Error{"exit status 1"};
  const Case cases[] = {
      {.got = format("start when I log in: %v", {true}), .want = "start when I log in: true"},
      {.got = format("start when I log in: %v", {false}), .want = "start when I log in: false"},
      {.got = format("starting: %v %s", {none, ""}), .want = "starting: <nil> "},
      {.got = format("starting: %v %s", {failed, "out"}), .want = "starting: exit status 1 out"},
      {.got = format("[%d] %s", {4242, "hi"}), .want = "[4242] hi"},
      {.got = format("%q", {"a \"b\"\\\n\t"}), .want = "\"a \\\"b\\\"\\\\\\n\\t\""},
      {.got = format("%q", {"Zoë “x” →"}), .want = "\"Zoë “x” →\""},
      {.got = format("%q", {std::string("\x01\xff", 2)}), .want = "\"\\x01\\xff\""},
      {.got = format("100%% %s", {"sure"}), .want = "100% sure"},
      {.got = format("%s and %s", {"one"}), .want = "one and %!s(MISSING)"},
      {.got = format("%s", {"%d stays"}), .want = "%d stays"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

}  // namespace
}  // namespace mv

/*
 * Checks the text that format builds from a pattern and a list of mixed values, one expected
 * result for each row.
 */
#include "base/format.h"

#include <gtest/gtest.h>

namespace mv {
namespace {

TEST(Format, Verbs) {
  struct Case {
    std::string got, want;
  };
  // An error that is not set prints as "<nil>", one that is set as its message.
  MaybeError none;
  MaybeError failed = Error{"exit status 1"};
  const Case cases[] = {
      {format("start when I log in: %v", {true}), "start when I log in: true"},
      {format("start when I log in: %v", {false}), "start when I log in: false"},
      {format("starting: %v %s", {none, ""}), "starting: <nil> "},
      {format("starting: %v %s", {failed, "out"}), "starting: exit status 1 out"},
      {format("[%d] %s", {4242, "hi"}), "[4242] hi"},
      {format("%q", {"a \"b\"\\\n\t"}), "\"a \\\"b\\\"\\\\\\n\\t\""},
      {format("%q", {"Zoë “x” →"}), "\"Zoë “x” →\""},
      {format("%q", {std::string("\x01\xff", 2)}), "\"\\x01\\xff\""},
      {format("100%% %s", {"sure"}), "100% sure"},
      {format("%s and %s", {"one"}), "one and %!s(MISSING)"},
      {format("%s", {"%d stays"}), "%d stays"},
  };
  // Inserted text is not scanned again, so "%d stays" survives; a verb without a value leaves a
  // visible mark.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace mv

/*
 * Runs replaceBadUtf8 and isValidUtf8 over one table of whole and broken byte sequences, so that
 * the two must agree on what counts as valid.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace mv {
namespace {

TEST(Utf8, BadSequencesAreReplacedAndTheRestKept) {
  // U+FFFD, the replacement character, in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string text, want;
  };
  // The number of replacements matters: E2 80 is a good start cut short and becomes one, while in
  // E0 80 AF the 80 may not follow E0, so each byte gets its own.
  const Case cases[] = {
      {.name = "plain", .text = "Ann Lee", .want = "Ann Lee"},
      {.name = "two, three and four bytes", .text = "\xC3\xA9\xE2\x80\x9C\xF0\x9F\x98\x80",
       .want = "\xC3\xA9\xE2\x80\x9C\xF0\x9F\x98\x80"},
      {.name = "highest code point", .text = "\xF4\x8F\xBF\xBF", .want = "\xF4\x8F\xBF\xBF"},
      {.name = "a byte no text has", .text = "Ann\xFF Lee", .want = "Ann" + r + " Lee"},
      {.name = "a lone continuation", .text = "a\x80z", .want = "a" + r + "z"},
      {.name = "overlong two bytes", .text = "\xC0\xAF", .want = r + r},
      {.name = "overlong three bytes", .text = "\xE0\x80\xAF", .want = r + r + r},
      {.name = "a surrogate", .text = "\xED\xA0\x80", .want = r + r + r},
      {.name = "past U+10FFFF", .text = "\xF4\x90\x80\x80", .want = r + r + r + r},
      {.name = "cut at the end", .text = "ab\xE2\x80", .want = "ab" + r},
      {.name = "cut before ASCII", .text = "\xF0\x9F\x98\"", .want = r + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replaceBadUtf8(c.text), c.want);
    // A text is valid exactly when replacing leaves it unchanged, so the rows need no separate
    // flag.
    EXPECT_EQ(isValidUtf8(c.text), c.text == c.want);
    EXPECT_TRUE(isValidUtf8(replaceBadUtf8(c.text)));
  }
}

}  // namespace
}  // namespace mv

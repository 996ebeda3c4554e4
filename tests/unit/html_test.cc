// The one markup escape, and Pango reading back what it wrote.
#include "base/html.h"

#include <gtest/gtest.h>
#include <pango/pango.h>

#include <string>

namespace mv {
namespace {

TEST(EscapeMarkup, TheFiveCharactersInEitherQuoteForm) {
  struct Row {
    const char* name;
    std::string_view text;
    Quotes quotes;
    const char* expected;
  };
  const Row rows[] = {
      {.name = "plain text stays", .text = "plain — “text” …", .quotes = Quotes::Named,
       .expected = "plain — “text” …"},
      {.name = "named", .text = "a&b'c<d>e\"f", .quotes = Quotes::Named,
       .expected = "a&amp;b&apos;c&lt;d&gt;e&quot;f"},
      {.name = "numbered", .text = "a&b'c<d>e\"f", .quotes = Quotes::Numbered,
       .expected = "a&amp;b&#39;c&lt;d&gt;e&#34;f"},
      // A reference in the text is text: its "&" is escaped in turn.
      {.name = "a reference", .text = "&amp;&#34;", .quotes = Quotes::Named, .expected = "&amp;amp;&amp;#34;"},
      {.name = "empty", .text = "", .quotes = Quotes::Named, .expected = ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(escapeMarkup(row.text, row.quotes), row.expected);
  }
}

// A notification server's Pango shows the text as it was written, in
// either quote form.
TEST(EscapeMarkup, PangoReadsTheTextBack) {
  const std::string text = "Mirravel can't open \"<b>bold</b>\" & <i>more</i> &amp; ' \" —";
  for (Quotes quotes : {Quotes::Named, Quotes::Numbered}) {
    SCOPED_TRACE(quotes == Quotes::Named ? "named" : "numbered");
    std::string markup = escapeMarkup(text, quotes);
    char* shown = nullptr;
    GError* error = nullptr;
    ASSERT_TRUE(pango_parse_markup(markup.c_str(), -1, 0, nullptr, &shown, nullptr, &error))
        << (error ? error->message : "");
    EXPECT_EQ(std::string(shown), text);
    g_free(shown);
  }
}

}  // namespace
}  // namespace mv

// Text made safe to put inside markup: HTML text and attribute values, and
// Pango markup, which notification servers read in a notification's body.
#pragma once

#include <string>
#include <string_view>

namespace mv {

// How the quotes are written. By name (&quot; &apos;) every reader takes
// them: HTML, Pango, and the servers that filter a body before Pango sees
// it, which let only the five XML names through and show "&#39;" as written.
// By number (&#34; &#39;) they read the same in HTML and in Pango alone.
enum class Quotes { Named, Numbered };

// & < > " and ' as character references; every other byte as it is.
std::string escapeMarkup(std::string_view text, Quotes quotes = Quotes::Named);

}  // namespace mv

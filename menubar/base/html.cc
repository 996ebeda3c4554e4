/*
 * Escapes markup in a single pass over the input, so the ampersands it writes are not escaped
 * again; quotes changes only how the two quote characters are spelled.
 */
#include "base/html.h"

namespace mv {

std::string escapeMarkup(std::string_view text, Quotes quotes) {
  bool named = quotes == Quotes::Named;
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += named ? "&quot;" : "&#34;"; break;
      case '\'': out += named ? "&apos;" : "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace mv

// UTF-8 as the hub writes it, mended where it is not: texts from outside
// are shown with their bad bytes replaced, never thrown away whole.
#pragma once

#include <string>
#include <string_view>

namespace mv {

// True when text is well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool isValidUtf8(std::string_view text);

// text with each ill-formed sequence (its longest valid-looking start, or
// one byte) replaced by U+FFFD; well-formed text comes back unchanged.
std::string replaceBadUtf8(std::string_view text);

}  // namespace mv

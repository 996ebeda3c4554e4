// Members of a JSON object kept as their raw text, so that a value can be
// passed on byte for byte instead of being re-encoded.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace mv {

// The top-level members of a JSON object text, each as the exact bytes of
// its value. A key given twice keeps its last value. An error when the text
// is not valid JSON or not an object; the error text is the decoder's message.
Result<std::map<std::string, std::string_view>> rawMembers(std::string_view text);

// The decoder's message for a text that is not valid JSON, or nullopt when it is.
std::optional<std::string> jsonSyntaxError(std::string_view text);

}  // namespace mv

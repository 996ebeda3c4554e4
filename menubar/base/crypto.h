// Small crypto helpers over OpenSSL's crypto library: random tokens, SHA-256,
// base64url, and a comparison that does not leak where two texts differ.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace mv {

// Base64 with the URL-safe alphabet and no trailing "=".
std::string b64u(std::string_view bytes);
// Compares in time that depends only on the lengths.
bool constantTimeEqual(std::string_view a, std::string_view b);
std::string sha256(std::string_view data);

// bytes from the system's random source, as b64u; the raw bytes are wiped.
Result<std::string> randomToken(size_t bytes);

}  // namespace mv

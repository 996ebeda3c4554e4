#pragma once

#include "hub_state.h"
#include "json_util.h"

#include <cstddef>
#include <string>

namespace devhub {

// One answer on a socket: {"ok":true,"result":...} or {"ok":false,"error":"..."}.
struct Answer {
  bool ok = true;
  json result = nullptr;
  bool hasResult = true;  // false gives {"ok":true} without "result"
  std::string error;
};

Answer success(json result);
Answer failure(std::string error);

// The answer line with its newline. padTo > 0 grows the line to that many bytes with a
// padding text member (inside the result when it is an object).
std::string answerLine(const Answer& answer, std::size_t padTo = 0);

// Runs one control operation against the state, as the product's hub would.
Answer runOperation(HubState& state, const std::string& op, const json& args,
                    const std::string& now);

}  // namespace devhub

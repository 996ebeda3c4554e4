// The hub's control channel: one JSON request line on a connection of its
// own, one JSON answer, then the hub closes.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/netio.h"

namespace mv {

inline constexpr char kHubNoAnswer[] = "the hub did not answer in time";
// The most an operation's answer may hold, sized to what it carries: a
// pending list of hundreds of requests fits well under 1 MiB, the other
// answers in a few KiB. Past it the connection is closed and the answer
// counts as an error, so a runaway hub costs no more than this per poller.
size_t answerLimit(std::string_view op);

// {"args":ARGS,"op":OP} and a newline; the arguments' members in ascending
// key order, no spaces. No arguments are sent as null.
std::string encodeRequest(std::string_view op, const std::optional<nlohmann::json>& args);

// The raw "result" of an answer (empty when absent), or the answer's error.
Result<std::string> decodeAnswer(std::string_view answer);

class HubChannel {
 public:
  explicit HubChannel(std::string socketPath) : socketPath_(std::move(socketPath)) {}

  // One operation; returns the raw bytes of "result" or an error.
  Result<std::string> controlRequest(std::string_view op, const std::optional<nlohmann::json>& args,
                                     Seconds limit) const;

  // The socket accepts a connection within 2 s.
  bool hubAlive() const;

  // The hub answers "app.info" with a valid JSON line.
  bool hubAnswers() const;

  const std::string& socketPath() const { return socketPath_; }

 private:
  std::string socketPath_;
};

}  // namespace mv

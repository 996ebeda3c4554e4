/*
 * Sends one JSON request line to the hub over a fresh Unix socket connection and turns the reply
 * into raw result bytes or an error. controlRequest connects, writes what encodeRequest built,
 * reads until the hub closes or a limit is hit, and hands the bytes to decodeAnswer. The channel
 * keeps only the socket path, so calls share no connection.
 */
#include "hub/control.h"

#include "base/format.h"
#include "base/rawjson.h"

namespace mv {

namespace {

std::string dumpJson(const nlohmann::json& value) {
  // Invalid UTF-8 in a text is replaced rather than aborting the request.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Fixes one point in time, so the write and the read after it share the limit instead of each
// getting it afresh.
Clock::time_point deadlineAfter(Seconds limit) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
}

}  // namespace

size_t answerLimit(std::string_view op) {
  constexpr size_t kLists = 1u << 20, kWatching = 256u << 10, kSmall = 64u << 10;
  if (op == "ak.pending" || op == "mcp.pending") return kLists;
  if (op == "signin.watch") return kWatching;
  // app.info, voice.desktop, and the decisions and reports whose result is
  // not read: an error text at most.
  return kSmall;
}

// For "app.info" with an empty object this gives {"args":{},"op":"app.info"} and the newline. Line
// breaks inside texts are escaped by the dump, so the request stays on one line.
std::string encodeRequest(std::string_view op, const std::optional<nlohmann::json>& args) {
  std::string out = "{\"args\":";
  out += args ? dumpJson(*args) : "null";
  out += ",\"op\":";
  out += dumpJson(nlohmann::json(std::string(op)));
  out += "}\n";
  return out;
}

// The result is passed on as the hub's own bytes, not parsed and written again. A missing, null or
// false "ok" makes the answer an error, whose text may be empty.
Result<std::string> decodeAnswer(std::string_view answer) {
  auto members = rawMembers(answer);
  if (!members) return Error{format("unexpected answer from the hub: %v", {members.error()})};
  const auto& m = members.value();

  auto field = [&](const char* name) -> std::optional<nlohmann::json> {
    auto it = m.find(name);
    if (it == m.end()) return std::nullopt;
    return nlohmann::json::parse(it->second);
  };
  auto ok = field("ok");
  auto error = field("error");
  if (ok && !ok->is_boolean() && !ok->is_null()) {
    return Error{"unexpected answer from the hub: \"ok\" is not true or false"};
  }
  if (error && !error->is_string() && !error->is_null()) {
    return Error{"unexpected answer from the hub: \"error\" is not a text"};
  }
  if (ok && ok->is_boolean() && ok->get<bool>()) {
    auto result = m.find("result");
    return result == m.end() ? std::string() : std::string(result->second);
  }
  return Error{error && error->is_string() ? error->get<std::string>() : std::string()};
}

Result<std::string> HubChannel::controlRequest(std::string_view op, const std::optional<nlohmann::json>& args,
                                               Seconds limit) const {
  auto conn = connectUnix(socketPath_, limit);
  if (!conn) return conn.error();
  const int fd = conn.value().get();
  auto deadline = deadlineAfter(limit);  // the connect time is not counted

  if (auto err = writeAll(fd, encodeRequest(op, args), deadline)) return *err;
  const size_t cap = answerLimit(op);
  ReadOutcome read = readUntilClose(fd, deadline, cap);
  // A read that failed after some bytes came is still decoded, so a complete answer counts even if
  // the hub did not close in time.
  if (read.error && read.data.empty()) return Error{kHubNoAnswer};
  // Exactly cap bytes are still accepted. Reading the error here relies on readUntilClose setting
  // one whenever it returns more.
  if (read.data.size() > cap) {
    return Error{format("unexpected answer from the hub: %v", {*read.error})};
  }
  return decodeAnswer(read.data);
}

bool HubChannel::hubAlive() const { return connectUnix(socketPath_, Seconds(2)).ok(); }

bool HubChannel::hubAnswers() const {
  auto conn = connectUnix(socketPath_, Seconds(3));
  if (!conn) return false;
  const int fd = conn.value().get();
  auto deadline = deadlineAfter(Seconds(10));
  if (writeAll(fd, encodeRequest("app.info", nlohmann::json::object()), deadline)) return false;
  ReadOutcome read = readLine(fd, deadline, answerLimit("app.info"));
  // Only the syntax counts: a well-formed answer with "ok" false also shows that the hub answers.
  return !jsonSyntaxError(read.data).has_value();
}

}  // namespace mv

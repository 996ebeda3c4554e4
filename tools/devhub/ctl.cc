/*
 * Carries one command from the command line to a running devhub over its Unix socket and turns the
 * reply into printed text and an exit status. The words travel as one line holding a JSON array,
 * and the reply is everything read until the other side closes, so each connection serves a single
 * command.
 */
#include "ctl.h"

#include "json_util.h"
#include "unix_socket.h"

#include <iostream>
#include <unistd.h>

namespace devhub {
namespace {

// Long enough for any command; "stop" waits for nothing but the answer.
constexpr Millis kAnswerLimit{60'000};

int unreachable(const std::string& message) {
  std::cerr << "mirravel-devhub ctl: " << message << "\n";
  return 2;
}

}  // namespace

int runCtl(const std::string& folder, const std::vector<std::string>& argv) {
  const std::string path = folder + "/devhub.sock";
  std::string error;
  const int fd = connectUnix(path, error);
  if (fd < 0) return unreachable("devhub not reachable: " + error);

  // Nothing here raises this signal, so only kAnswerLimit bounds the waiting, once for the write
  // and once again for the read.
  StopSignal neverStops;
  std::string answerText;
  const bool sent = writeAll(fd, dumpJson(json(argv)) + "\n", kAnswerLimit, neverStops);
  const bool answered = sent && readUntilClosed(fd, kAnswerLimit, answerText);
  ::close(fd);
  if (!answered) return unreachable("no answer from the devhub at " + path);

  const json answer = parseJson(answerText);
  bool ok = false;
  if (answer.is_discarded() || !boolMember(answer, "ok", ok)) {
    return unreachable("unexpected answer from the devhub: " + answerText);
  }
  if (!ok) {
    std::string message;
    textMember(answer, "error", message);
    std::cerr << "mirravel-devhub ctl: " << message << "\n";
    return 1;
  }
  const auto result = answer.find("result");
  if (result == answer.end() || result->is_null()) {
    std::cout << "ok\n";
  } else {
    std::cout << dumpJson(*result) << "\n";
  }
  return 0;
}

}  // namespace devhub

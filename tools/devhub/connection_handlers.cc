/*
 * Serves one accepted socket from its first line to its close, for two kinds of client. A control
 * connection reads one JSON line, journals it, asks the hub whether a fault is due, and then
 * answers normally or misbehaves as the fault says. A scenario connection reads one JSON array of
 * words and hands it to the hub with no journal and no faults. Both pass the shared stop signal to
 * their reads and writes, and a scenario command can trigger it.
 */
#include "connection_handlers.h"

#include "clock_text.h"

#include <exception>
#include <sys/socket.h>
#include <unistd.h>

namespace devhub {
namespace {

// 1,048,576 bytes; the "over 1 MiB" answers below must change with it.
constexpr std::size_t kMaxLine = std::size_t{1} << 20;
// A client that connects and sends nothing must not hold a thread for ever.
constexpr Millis kReadLimit{10'000};
constexpr Millis kWriteLimit{120'000};
// A rejected line can be nearly 1 MiB long, so the journal keeps just its first 4096 bytes.
constexpr std::size_t kJournalRawLimit = 4096;

struct Request {
  std::string op;
  json args = nullptr;
  std::string problem;  // set when the line is not a usable request
};

// The first check that fails sets problem and ends the parsing: [1] gives "not a JSON object",
// {"args":1} gives "no op". Missing args are no problem and stay null.
Request parseRequest(const std::string& line) {
  Request request;
  const json parsed = parseJson(line);
  if (parsed.is_discarded() || !parsed.is_object()) {
    request.problem = "bad request: not a JSON object";
  } else if (!textMember(parsed, "op", request.op)) {
    request.problem = "bad request: no op";
  } else if (const auto it = parsed.find("args"); it != parsed.end()) {
    request.args = *it;
  }
  return request;
}

// An unusable request is written with op and args null, plus error and raw. A usable one has
// neither of those two members.
json journalEntry(const Request& request, const std::string& line) {
  json entry = {{"op", request.problem.empty() ? json(request.op) : json(nullptr)},
                {"args", request.args},
                {"time", nowText()}};
  if (!request.problem.empty()) {
    entry["error"] = request.problem;
    entry["raw"] = line.substr(0, kJournalRawLimit);
  }
  return entry;
}

// Lets the peer read our answer before the socket goes away with its unread input.
void drainBeforeClose(int fd, const StopSignal& stop) {
  ::shutdown(fd, SHUT_WR);
  waitForPeerClose(fd, Millis(2000), stop);
}

// The fault decides whether operate runs at all. Hang, Garbage, Close and Error leave it uncalled,
// so the hub state stays as it was; the other modes carry out the request and spoil just the
// answer or its timing.
void answerUnderFault(int fd, const Fault& fault, const std::function<Answer()>& operate,
                      const StopSignal& stop) {
  switch (fault.mode) {
    case FaultMode::Hang:
      // Ends early only when the client gives up itself; then nobody waits for us anyway.
      waitForPeerClose(fd, std::nullopt, stop);
      break;
    case FaultMode::Garbage:
      writeAll(fd, "hello not json\n", kWriteLimit, stop);
      break;
    case FaultMode::Close:
      break;
    case FaultMode::Error:
      writeAll(fd, answerLine(failure(fault.text)), kWriteLimit, stop);
      break;
    case FaultMode::Delay:
      // Fractions of a second count: 1.5 becomes 1500 ms. The operation runs after the sleep, so
      // its effect is delayed too, and a stop during the sleep skips it.
      if (sleepUnlessStopped(Millis(static_cast<long>(fault.seconds * 1000)), stop)) {
        writeAll(fd, answerLine(operate()), kWriteLimit, stop);
      }
      break;
    case FaultMode::NoClose:
      if (writeAll(fd, answerLine(operate()), kWriteLimit, stop)) {
        waitForPeerClose(fd, Millis(static_cast<long>(fault.seconds * 1000)), stop);
      }
      break;
    case FaultMode::Huge:
      writeAll(fd, answerLine(operate(), fault.bytes), kWriteLimit, stop);
      break;
    case FaultMode::NoResult:
      // The operation takes effect, but its answer is dropped: even a failed one is reported as
      // ok, without a result.
      operate();
      writeAll(fd, "{\"ok\":true}\n", kWriteLimit, stop);
      break;
  }
}

void handleControl(int fd, Hub& hub, Journal& journal, const StopSignal& stop) {
  const ReadResult read = readLine(fd, kMaxLine, kReadLimit, stop);
  if (read.status == ReadStatus::TooLarge) {
    journal.append({{"op", nullptr},
                    {"args", nullptr},
                    {"time", nowText()},
                    {"error", "request too large"}});
    // The op was never parsed, so the hub gets an empty name. Its returned fault is ignored here,
    // and the client gets the plain error.
    hub.noteRequest("");
    writeAll(fd, answerLine(failure("request too large (over 1 MiB)")), kWriteLimit, stop);
    drainBeforeClose(fd, stop);
    return;
  }
  if (read.status != ReadStatus::Line) return;

  const Request request = parseRequest(read.line);
  // Journal first, so a test sees the request even when the answer never comes.
  journal.append(journalEntry(request, read.line));
  const auto fault = hub.noteRequest(request.op);
  // Deferred so that a fault can delay or skip it. A malformed request takes the same path, which
  // means faults apply to its error answer as well.
  auto operate = [&] {
    return request.problem.empty() ? hub.operate(request.op, request.args)
                                   : failure(request.problem);
  };
  if (fault) {
    answerUnderFault(fd, *fault, operate, stop);
  } else {
    writeAll(fd, answerLine(operate()), kWriteLimit, stop);
  }
}

// An empty array is accepted. On false, argv may already hold the words before the bad one, so the
// caller must not use it.
bool parseArgv(const std::string& line, std::vector<std::string>& argv) {
  const json parsed = parseJson(line);
  if (parsed.is_discarded() || !parsed.is_array()) return false;
  for (const auto& word : parsed) {
    if (!word.is_string()) return false;
    argv.push_back(word.get<std::string>());
  }
  return true;
}

void handleScenario(int fd, Hub& hub, StopSignal& stop) {
  const ReadResult read = readLine(fd, kMaxLine, kReadLimit, stop);
  if (read.status != ReadStatus::Line) {
    if (read.status == ReadStatus::TooLarge) {
      writeAll(fd, answerLine(failure("command too large (over 1 MiB)")), kWriteLimit, stop);
    }
    return;
  }
  std::vector<std::string> argv;
  if (!parseArgv(read.line, argv)) {
    writeAll(fd, answerLine(failure("bad command: expected a JSON array of texts")), kWriteLimit,
             stop);
    return;
  }
  const ScenarioOutcome outcome = hub.scenario(argv);
  writeAll(fd, answerLine(outcome.ok ? success(outcome.result) : failure(outcome.error)),
           kWriteLimit, stop);
  // Comes after the write because writeAll watches the same signal, and an earlier trigger could
  // cut the answer short.
  if (outcome.stop) stop.trigger();
}

}  // namespace

void serveControlConnection(int fd, Hub& hub, Journal& journal, const StopSignal& stop) {
  try {
    handleControl(fd, hub, journal, stop);
  } catch (const std::exception&) {
    // Only allocation failures get here; dropping the connection is the honest answer.
  }
  ::close(fd);
}

void serveScenarioConnection(int fd, Hub& hub, StopSignal& stop) {
  try {
    handleScenario(fd, hub, stop);
  } catch (const std::exception&) {
  }
  ::close(fd);
}

}  // namespace devhub

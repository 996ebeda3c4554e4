/*
 * Keeps one HubState behind a mutex and mirrors it to two files. After construction, the public
 * methods hold the lock for their whole body, so a scenario command and its file writes can't
 * interleave with an operation. noteRequest and operate lock separately, so another thread may
 * change the state between those two calls.
 */
#include "hub.h"

#include "clock_text.h"
#include "state_files.h"

namespace devhub {

Hub::Hub(std::string folder, HubState initial)
    : folder_(std::move(folder)), state_(std::move(initial)) {}

bool Hub::writeStateFiles(std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  return writeFileLocked(StateFile::State, false, error) &&
         writeFileLocked(StateFile::Connection, false, error);
}

std::optional<Fault> Hub::noteRequest(const std::string& op) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++state_.requests;
  auto it = state_.faults.find(op);
  // An entry under the operation's own name wins; "*" is only the fallback.
  if (it == state_.faults.end()) it = state_.faults.find("*");
  if (it == state_.faults.end()) return std::nullopt;
  return it->second;
}

Answer Hub::operate(const std::string& op, const json& args) {
  std::lock_guard<std::mutex> lock(mutex_);
  return runOperation(state_, op, args, nowText());
}

ScenarioOutcome Hub::scenario(const std::vector<std::string>& argv) {
  std::lock_guard<std::mutex> lock(mutex_);
  ScenarioOutcome outcome = runScenario(state_, argv);
  std::string error;
  // The chain stops at the first failed write, whose text stays in error. Torn writes come last,
  // so a whole write from the same command can't mend the file again.
  const bool written =
      (!outcome.stateFileChanged || writeFileLocked(StateFile::State, false, error)) &&
      (!outcome.connectionFileChanged || writeFileLocked(StateFile::Connection, false, error)) &&
      (!outcome.tearState || writeFileLocked(StateFile::State, true, error)) &&
      (!outcome.tearConnection || writeFileLocked(StateFile::Connection, true, error));
  if (!written) {
    outcome.ok = false;
    outcome.error = error;
  }
  return outcome;
}

// The caller must already hold mutex_, which is not recursive and so can't be locked again here.
bool Hub::writeFileLocked(StateFile file, bool torn, std::string& error) {
  const std::string now = nowText();
  const bool isState = file == StateFile::State;
  const std::string path = folder_ + (isState ? "/state.json" : "/connection.json");
  const json content = isState ? stateFileJson(state_, now) : connectionFileJson(state_, now);
  const std::string text = content.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  return torn ? writeTornFile(path, text, error) : writeFileAtomically(path, text, error);
}

}  // namespace devhub

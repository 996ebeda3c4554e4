/*
 * Runs one scenario command on a HubState and reports through ScenarioOutcome what is left for the
 * caller to do. runScenario finds the name in the table from commands(), checks the argument count
 * and calls that row's handler, which changes the state, sets outcome flags or calls fail.
 * Handlers write no files and take no lock, so the caller must hold the lock and act on the flags.
 * scenarioUsage prints the same table, so a new row shows up in the help as well.
 */
#include "scenario.h"

#include <cstddef>
#include <functional>
#include <span>

namespace devhub {
namespace {

using Args = std::span<const std::string>;
using Handler = std::function<void(HubState&, Args, ScenarioOutcome&)>;

// One table row. minArgs and maxArgs count the words after the command name, both inclusive.
// runScenario enforces them before calling run, so a handler may use its first minArgs arguments
// unchecked but must test for optional ones.
struct Command {
  const char* name;
  std::size_t minArgs;
  std::size_t maxArgs;
  const char* usage;
  Handler run;
};

// The largest size_t: no argument count exceeds it, so the command has no upper limit.
constexpr std::size_t kAny = static_cast<std::size_t>(-1);

void fail(ScenarioOutcome& out, std::string error) {
  out.ok = false;
  out.error = std::move(error);
}

// Replaces the element with the same id in place, or appends.
void upsert(json& list, const char* key, const json& entry) {
  std::string id;
  textMember(entry, key, id);
  // The list keeps its order. Adding reqId "7" a second time leaves one such element, at its old
  // position, with the new fields. Elements without a text under key are passed over.
  for (auto& existing : list) {
    std::string existingId;
    if (textMember(existing, key, existingId) && existingId == id) {
      existing = entry;
      return;
    }
  }
  list.push_back(entry);
}

// Sets the state and its time together, so link and unlink also overwrite the time left by an
// earlier unknown-since, and flags state.json for rewriting.
void setDevice(HubState& state, DeviceState device, std::string since, ScenarioOutcome& out) {
  state.device = device;
  state.unknownSince = std::move(since);
  out.stateFileChanged = true;
}

void addConnector(HubState& state, Args args, ScenarioOutcome& out) {
  const json entry = parseJson(args[0]);
  std::string askId;
  if (entry.is_discarded() || !entry.is_object()) {
    return fail(out, "connector-add needs a JSON object");
  }
  // upsert matches connectors by askId, so an entry without one couldn't be told apart from others
  // or replaced later.
  if (!textMember(entry, "askId", askId) || askId.empty()) {
    return fail(out, "connector-add needs a non-empty askId text in the object");
  }
  upsert(state.connectors, "askId", entry);
}

void setVoice(HubState& state, Args args, ScenarioOutcome& out) {
  const json key = parseJson(args[0]);
  if (key.is_discarded()) return fail(out, "voice: the key is not JSON: " + args[0]);
  // Stays null when the second argument is left out, so "voice <key>" also clears an earlier wake
  // value.
  json wake = nullptr;
  if (args.size() > 1) {
    wake = parseJson(args[1]);
    if (wake.is_discarded()) return fail(out, "voice: the wake value is not JSON: " + args[1]);
  }
  // Assigned only after both texts have parsed, so a bad wake value leaves the old key in place
  // too.
  state.voiceKey = key;
  state.voiceWake = wake;
}

void setFault(HubState& state, Args args, ScenarioOutcome& out) {
  std::string error;
  // args[0] is the operation and the rest goes to parseFault: "fault * delay 5" passes "delay" and
  // "5". The table's minimum of two arguments guarantees a mode word.
  const auto fault = parseFault(std::vector<std::string>(args.begin() + 1, args.end()), error);
  if (!fault) return fail(out, error);
  // A later fault for the same operation replaces the earlier one. The operation name is not
  // checked against any list.
  state.faults[args[0]] = *fault;
}

// Without an argument every fault goes. "fault-clear *" erases only the entry stored under "*" and
// leaves those for named operations.
void clearFaults(HubState& state, Args args, ScenarioOutcome&) {
  if (args.empty()) {
    state.faults.clear();
  } else {
    state.faults.erase(args[0]);
  }
}

// Only raises a flag; the state itself is unchanged, and the caller does the damage to the file.
void tear(HubState&, Args args, ScenarioOutcome& out) {
  if (args[0] == "state") {
    out.tearState = true;
  } else if (args[0] == "connection") {
    out.tearConnection = true;
  } else {
    fail(out, "torn needs state or connection");
  }
}

const std::vector<Command>& commands() {
  // Built once, on the first call. The lambdas capture nothing and get the state, arguments and
  // outcome as parameters, so the shared table holds no data of a particular run.
  static const std::vector<Command> table = {
      {"link", 0, 0, "link",
       [](HubState& s, Args, ScenarioOutcome& o) { setDevice(s, DeviceState::Linked, "", o); }},
      {"unlink", 0, 0, "unlink",
       [](HubState& s, Args, ScenarioOutcome& o) { setDevice(s, DeviceState::Unlinked, "", o); }},
      {"unknown-since", 1, 1, "unknown-since <RFC3339 time>",
       [](HubState& s, Args a, ScenarioOutcome& o) { setDevice(s, DeviceState::Unknown, a[0], o); }},
      {"connect", 0, 1, "connect [NAME]",
       [](HubState& s, Args a, ScenarioOutcome& o) {
         s.connected = true;
         // Without NAME the previous name is kept.
         if (!a.empty()) s.name = a[0];
         o.connectionFileChanged = true;
       }},
      {"disconnect", 0, 0, "disconnect",
       [](HubState& s, Args, ScenarioOutcome& o) {
         s.connected = false;
         o.connectionFileChanged = true;
       }},
      {"browser-add", 4, 4, "browser-add <reqId> <name> <code> <fingerprint>",
       [](HubState& s, Args a, ScenarioOutcome&) {
         upsert(s.browsers, "reqId",
                {{"reqId", a[0]}, {"name", a[1]}, {"code", a[2]}, {"fingerprint", a[3]}});
       }},
      {"browser-clear", 0, 0, "browser-clear",
       [](HubState& s, Args, ScenarioOutcome&) { s.browsers = json::array(); }},
      {"own", 4, 4, "own <reqId> <state> <code> <by>",
       [](HubState& s, Args a, ScenarioOutcome&) {
         s.own = {{"reqId", a[0]}, {"state", a[1]}, {"code", a[2]}, {"by", a[3]}};
       }},
      {"own-clear", 0, 0, "own-clear",
       [](HubState& s, Args, ScenarioOutcome&) { s.own = nullptr; }},
      {"connector-add", 1, 1, "connector-add <JSON object with askId, client, clientHost, ...>",
       addConnector},
      {"connector-clear", 0, 0, "connector-clear",
       [](HubState& s, Args, ScenarioOutcome&) { s.connectors = json::array(); }},
      {"signin-add", 2, 2, "signin-add <cli> <shape>",
       [](HubState& s, Args a, ScenarioOutcome&) {
         upsert(s.watching, "cli", {{"cli", a[0]}, {"shape", a[1]}});
       }},
      {"signin-clear", 0, 0, "signin-clear",
       [](HubState& s, Args, ScenarioOutcome&) { s.watching = json::array(); }},
      {"voice", 1, 2, "voice <key JSON or null> [wake JSON]", setVoice},
      {"appurl", 1, 1, "appurl <url>",
       [](HubState& s, Args a, ScenarioOutcome&) { s.appUrlOverride = a[0]; }},
      {"appurl-reset", 0, 0, "appurl-reset",
       [](HubState& s, Args, ScenarioOutcome&) { s.appUrlOverride.reset(); }},
      {"fault", 2, kAny, "fault <op|*> <mode> [arg]", setFault},
      {"fault-clear", 0, 1, "fault-clear [op]", clearFaults},
      {"torn", 1, 1, "torn <state|connection>", tear},
      {"stop", 0, 0, "stop", [](HubState&, Args, ScenarioOutcome& o) { o.stop = true; }},
      {"status", 0, 0, "status",
       [](HubState& s, Args, ScenarioOutcome& o) { o.result = statusJson(s); }},
  };
  return table;
}

}  // namespace

ScenarioOutcome runScenario(HubState& state, const std::vector<std::string>& argv) {
  ScenarioOutcome out;
  if (argv.empty()) {
    fail(out, "no command given");
    return out;
  }
  for (const Command& command : commands()) {
    if (argv[0] != command.name) continue;
    const std::size_t count = argv.size() - 1;
    // "browser-add a b" has a count of 2, below the minimum of 4, and gets the usage line as its
    // error.
    if (count < command.minArgs || count > command.maxArgs) {
      fail(out, std::string("usage: ") + command.usage);
      return out;
    }
    // The span only views argv's strings, so a handler must copy whatever it keeps. For a command
    // without arguments it is empty.
    command.run(state, Args(argv).subspan(1), out);
    return out;
  }
  fail(out, "unknown command: " + argv[0]);
  return out;
}

std::string scenarioUsage() {
  std::string text;
  for (const Command& command : commands()) text += std::string("  ") + command.usage + "\n";
  // This list is separate from the checks in parseFault, so a new mode has to be added in both
  // places.
  text +=
      "fault modes: hang, garbage, close, error <text>, delay <seconds>, noclose [seconds],"
      " huge <bytes>, noresult\n";
  return text;
}

}  // namespace devhub

/*
 * Carries out the hub's named operations on a HubState and turns the outcome into one line of
 * JSON. runOperation picks the handler by exact name; handlers that change state check their
 * arguments first, then settle the pending item and record the decision with the caller's time.
 * Apart from a sign-in code nobody waits for, a failed operation leaves the state unchanged. There
 * is no locking here, so the caller must keep two threads from using the same state at once.
 */
#include "control_ops.h"

namespace devhub {
namespace {

// Removes the first element whose member key equals id; false when there is none.
bool removeById(json& list, const char* key, const std::string& id) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    std::string value;
    if (textMember(*it, key, value) && value == id) {
      // Erasing invalidates the iterator, so the loop must end here. With duplicate ids, just the
      // first element goes.
      list.erase(it);
      return true;
    }
  }
  return false;
}

Answer akPending(const HubState& state) {
  return success({{"pending", state.browsers}, {"own", state.own}});
}

// Removal doubles as the lookup: a second decision on the same reqId finds nothing and fails, so
// each listed request is decided once.
Answer akDecide(HubState& state, const json& args, const std::string& now) {
  std::string reqId;
  bool approve = false;
  if (!textMember(args, "reqId", reqId) || !boolMember(args, "approve", approve)) {
    return failure("ak.decide needs reqId (text) and approve (true or false)");
  }
  if (!removeById(state.browsers, "reqId", reqId)) return failure("unknown request: " + reqId);
  state.browserDecisions.push_back({{"reqId", reqId}, {"approve", approve}, {"time", now}});
  return success(json::object());
}

// The companion confirms only a request in state "granted". Either answer settles the
// request, so the hub stops listing it: "yes" finishes the link, "no" withdraws it.
Answer akConfirm(HubState& state, const json& args, const std::string& now) {
  std::string reqId;
  bool yes = false;
  if (!textMember(args, "reqId", reqId) || !boolMember(args, "yes", yes)) {
    return failure("ak.confirm needs reqId (text) and yes (true or false)");
  }
  std::string ownId;
  std::string ownState;
  // own is a single object or null, not a list, so the id is compared directly.
  if (!state.own.is_object() || !textMember(state.own, "reqId", ownId) || ownId != reqId) {
    return failure("unknown request: " + reqId);
  }
  textMember(state.own, "state", ownState);
  if (ownState != "granted") {
    return failure("request " + reqId + " is not waiting for confirmation (state " + ownState +
                   ")");
  }
  // From here ak.pending reports own as null, and repeating the confirmation gives "unknown
  // request".
  state.own = nullptr;
  state.ownAnswers.push_back({{"reqId", reqId}, {"yes", yes}, {"time", now}});
  return success(json::object());
}

Answer mcpPending(const HubState& state) { return success({{"pending", state.connectors}}); }

Answer mcpDecide(HubState& state, const json& args, const std::string& now) {
  std::string askId;
  std::string decision;
  std::string by;
  if (!textMember(args, "askId", askId) || !textMember(args, "decision", decision)) {
    return failure("mcp.decide needs askId and decision");
  }
  // Optional, so the return value is not checked.
  textMember(args, "by", by);
  // Checked before the removal, so a misspelt decision leaves the request pending for another try.
  if (decision != "once" && decision != "always" && decision != "deny") {
    return failure("decision must be once, always or deny, not " + decision);
  }
  if (!removeById(state.connectors, "askId", askId)) return failure("unknown request: " + askId);
  state.connectorDecisions.push_back(
      {{"askId", askId}, {"decision", decision}, {"by", by}, {"time", now}});
  return success(json::object());
}

Answer signinWatch(const HubState& state) { return success({{"watching", state.watching}}); }

// Every code is recorded, taken or not, so tests can see what the companion handed over.
Answer signinCode(HubState& state, const json& args, const std::string& now) {
  std::string cli;
  std::string code;
  if (!textMember(args, "cli", cli) || !textMember(args, "code", code)) {
    return failure("signin.code needs cli and code");
  }
  // A code uses up one watching entry. A second code for the same cli is recorded with taken false
  // and then refused.
  const bool taken = removeById(state.watching, "cli", cli);
  state.signinCodes.push_back({{"cli", cli}, {"code", code}, {"taken", taken}, {"time", now}});
  if (!taken) return failure("nobody waits for a sign-in code for " + cli);
  return success(json::object());
}

Answer voiceDesktop(const HubState& state) {
  return success({{"key", state.voiceKey}, {"wake", state.voiceWake}});
}

Answer voiceReport(HubState& state, const json& args, const std::string& now) {
  std::string app;
  std::string shortcutState;
  std::string detail;
  if (!textMember(args, "app", app) || !textMember(args, "state", shortcutState)) {
    return failure("voice.report needs app and state");
  }
  textMember(args, "detail", detail);
  // Overwrites the previous report, unlike the decision lists, which grow.
  state.lastVoiceReport = {
      {"app", app}, {"state", shortcutState}, {"detail", detail}, {"time", now}};
  return success(json::object());
}

}  // namespace

// ok and hasResult keep the defaults of Answer; answerLine writes the result only when both are
// true.
Answer success(json result) {
  Answer answer;
  answer.result = std::move(result);
  return answer;
}

Answer failure(std::string error) {
  Answer answer;
  answer.ok = false;
  answer.hasResult = false;
  answer.error = std::move(error);
  return answer;
}

// A failure carries error and no result; a success without a result is just ok. padTo is a minimum
// line size in bytes, newline included, and 0 adds nothing.
std::string answerLine(const Answer& answer, std::size_t padTo) {
  json out = {{"ok", answer.ok}};
  if (!answer.ok) {
    out["error"] = answer.error;
  } else if (answer.hasResult) {
    out["result"] = answer.result;
  }
  std::string line = dumpJson(out) + "\n";
  if (padTo <= line.size()) return line;

  // Measure with an empty pad, then fill it so the whole line is padTo bytes.
  json& holder = out.contains("result") && out["result"].is_object() ? out["result"] : out;
  // The member's own name and quotes take space, so they are measured before the filling is sized.
  holder["padding"] = "";
  const std::size_t base = dumpJson(out).size() + 1;
  // With base 36 and padTo 100, 64 letters are added; each is one byte in JSON. If the empty
  // member already reaches padTo, the line stays slightly longer than asked.
  if (padTo > base) holder["padding"] = std::string(padTo - base, 'x');
  return dumpJson(out) + "\n";
}

// Read-only operations ignore args. An unmatched name, including an empty one, is answered as a
// failure and changes nothing.
Answer runOperation(HubState& state, const std::string& op, const json& args,
                    const std::string& now) {
  if (op == "ak.pending") return akPending(state);
  if (op == "ak.decide") return akDecide(state, args, now);
  if (op == "ak.confirm") return akConfirm(state, args, now);
  if (op == "mcp.pending") return mcpPending(state);
  if (op == "mcp.decide") return mcpDecide(state, args, now);
  if (op == "signin.watch") return signinWatch(state);
  if (op == "signin.code") return signinCode(state, args, now);
  if (op == "app.info") return success({{"appUrl", effectiveAppUrl(state)}});
  if (op == "voice.desktop") return voiceDesktop(state);
  if (op == "voice.report") return voiceReport(state, args, now);
  return failure("unknown operation: " + op);
}

}  // namespace devhub

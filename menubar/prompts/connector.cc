/*
 * Polls the hub for connector requests, shows them in one menu item and sends the person's
 * decision back. A poll decodes the hub's answer, replaces the shared list under connectorLock_
 * and starts a dialog task for each request not seen before; a click starts tasks again for those
 * still listed. Both ways end in askConnector, where the set of requests on screen keeps two tasks
 * from asking about the same one.
 */
#include "prompts/connector.h"

#include <thread>

#include "base/format.h"
#include "base/jsonfields.h"
#include "base/pace.h"
#include "prompts/answerlost.h"

namespace mv {

namespace {

// What the hub records as the decider, the same on every face: the hosted
// console shows it as it is.
constexpr char kDecidedBy[] = "the menu bar on this Mac";

}  // namespace

// A missing or null "pending" means an empty list, while a wrong type, or one entry that does not
// read, rejects the whole answer.
std::optional<std::vector<ConnectorAsk>> decodeConnectorPending(const std::string& raw) {
  auto value = nlohmann::json::parse(raw, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  std::vector<ConnectorAsk> out;
  auto list = value.find("pending");
  if (list == value.end() || list->is_null()) return out;
  if (!list->is_array()) return std::nullopt;
  for (const auto& entry : *list) {
    ConnectorAsk a;
    if (!entry.is_object() || !readMember(entry, "askId", a.askId) || !readMember(entry, "client", a.client) ||
        !readMember(entry, "clientHost", a.clientHost) || !readMember(entry, "tool", a.tool) ||
        !readMember(entry, "group", a.group) || !readMember(entry, "summary", a.summary) ||
        !readMember(entry, "device", a.device) || !readMember(entry, "exp", a.exp))
      return std::nullopt;
    out.push_back(std::move(a));
  }
  return out;
}

// The long phrase must read on after "wants to". A tool not listed here is named in it, and its
// short phrase is just "do this".
ConnectorWhat connectorWhat(const std::string& tool, const FaceTexts& texts) {
  if (tool == "write_file") return {texts.writeFile, "write files"};
  if (tool == "run_command") return {texts.runCommand, "run commands"};
  if (tool == "ask_agent") return {texts.askAgent, "ask your agents"};
  return {format(texts.otherTool, {tool}), "do this"};
}

std::string connectorMenuTitle(const std::vector<ConnectorAsk>& pending) {
  if (pending.empty()) return "";
  if (pending.size() == 1) return format("%s waits for your approval…", {pending[0].client});
  return format("%d connector requests wait for your approval…", {pending.size()});
}

// The click task is detached and keeps using this object, which must therefore outlive it.
void Connector::watchConnector() {
  statusItem_.hide(item_);
  std::thread([this] {
    for (;;) {
      statusItem_.waitClick({item_});
      click();
    }
  }).detach();
  for (;;) {
    pacedSleep(std::chrono::seconds(2));
    poll();
  }
}

void Connector::poll() {
  // Without a pairing or a live hub, the last list and title stay as they are.
  if (!app_.hub.paired() || !app_.channel.hubAlive()) return;
  auto result = app_.channel.controlRequest("mcp.pending", std::nullopt, Seconds(5));
  std::vector<ConnectorAsk> pending;
  // A failed request or an undecodable answer counts as nobody waiting, so the item is hidden
  // until a later poll succeeds.
  if (result) pending = decodeConnectorPending(result.value()).value_or(std::vector<ConnectorAsk>{});

  std::vector<ConnectorAsk> fresh;
  {
    std::lock_guard<std::mutex> lock(connectorLock_);
    pendingConnectors_ = pending;
    for (const auto& entry : pending) {
      // Ids are never removed from this set, so a request opens its dialog unasked only once;
      // after that it takes a click.
      if (notifiedConnectors_.insert(entry.askId).second) fresh.push_back(entry);
    }
  }

  std::string title = connectorMenuTitle(pending);
  if (title != lastTitle_) {
    if (title.empty()) {
      statusItem_.hide(item_);
    } else {
      statusItem_.setTitle(item_, title);
      statusItem_.show(item_);
    }
    lastTitle_ = title;
  }

  for (const auto& entry : fresh) tasks_.start([this, entry] { askConnector(entry); });
}

void Connector::click() {
  std::vector<ConnectorAsk> copy;
  {
    // A request whose dialog is open is left to it: decided by the time a
    // task started for it ran, it would be asked again.
    std::lock_guard<std::mutex> lock(connectorLock_);
    for (const auto& entry : pendingConnectors_) {
      if (!connectorsOnScreen_.contains(entry.askId)) copy.push_back(entry);
    }
  }
  for (const auto& entry : copy) tasks_.start([this, entry] { askConnector(entry); });
}

void Connector::askConnector(const ConnectorAsk& request) {
  {
    std::lock_guard<std::mutex> lock(connectorLock_);
    // The insert is the claim: a second task for the same askId finds it taken and ends.
    if (!connectorsOnScreen_.insert(request.askId).second) return;
  }
  ConnectorWhat what = connectorWhat(request.tool, texts_);
  std::string who =
      request.clientHost.empty() ? request.client : format("%s (%s)", {request.client, request.clientHost});
  app_.log.logf("connector: asking about %s from %q", {request.tool, request.client});
  dialogs_.notify("Mirravel — allow this?", format("%s wants to %s.", {request.client, what.longPhrase}));

  // Deny stands unless the person presses Allow: a dialog that gives up after 115 s or fails to
  // run also sends "deny".
  std::string decision = "deny";
  if (dialogs_.ask("Mirravel — allow this?",
                   format("%s wants to %s, through your Mirravel connector:\n\n        %s\n\nAllow it?",
                          {who, what.longPhrase, request.summary}),
                   "Allow", "Deny", false, 115)) {
    // By now the request is allowed, so a "no" or 60 s without an answer still sends "once".
    bool always = dialogs_.ask("Mirravel — always allow?",
                               format(texts_.alwaysQuestion, {request.client, what.shortPhrase}),
                               "Always", "Just this once", true, 60);
    decision = always ? "always" : "once";
  }

  auto sent = app_.channel.controlRequest(
      "mcp.decide",
      nlohmann::json{{"askId", request.askId}, {"decision", decision}, {"by", kDecidedBy}},
      Seconds(10));
  if (!sent) {
    app_.log.logf("connector: answer for %q not taken: %v", {request.client, sent.error()});
    tellAnswerLost(dialogs_, texts_, format("the request from %s", {request.client}));
  } else {
    app_.log.logf("connector: %s %s from %q", {decision, request.tool, request.client});
  }
  // Released only after the hub request ends, so a click while the answer is on its way does not
  // ask again.
  std::lock_guard<std::mutex> lock(connectorLock_);
  connectorsOnScreen_.erase(request.askId);
}

}  // namespace mv

// Connector requests: AI websites that want to act on this computer through
// the user's connector wait for the person here to allow them, once or always.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "faces/dialogs.h"
#include "faces/facetexts.h"
#include "core/app.h"
#include "faces/statusitem.h"
#include "prompts/tasks.h"

namespace mv {

struct ConnectorAsk {
  std::string askId, client, clientHost, tool, group, summary, device;
  int64_t exp = 0;
};

// The "mcp.pending" result's list; nullopt when it does not decode.
std::optional<std::vector<ConnectorAsk>> decodeConnectorPending(const std::string& raw);

struct ConnectorWhat {
  std::string longPhrase, shortPhrase;
};
ConnectorWhat connectorWhat(const std::string& tool, const FaceTexts& texts);

// The menu item's title for the waiting requests; empty hides it.
std::string connectorMenuTitle(const std::vector<ConnectorAsk>& pending);

class Connector {
 public:
  Connector(App& app, Dialogs& dialogs, const FaceTexts& texts, StatusItem& statusItem, ItemId item)
      : app_(app), dialogs_(dialogs), texts_(texts), statusItem_(statusItem), item_(item) {}

  // Hides the item and starts the click task, then polls every 2 s.
  [[noreturn]] void watchConnector();
  void poll();
  void click();
  void askConnector(const ConnectorAsk& request);
  void waitIdle() { tasks_.waitIdle(); }

 private:
  App& app_;
  Dialogs& dialogs_;
  const FaceTexts& texts_;
  StatusItem& statusItem_;
  ItemId item_;

  // lock order: connectorLock alone; never held across a dialog or a hub request.
  std::mutex connectorLock_;
  std::vector<ConnectorAsk> pendingConnectors_;
  std::set<std::string> notifiedConnectors_;
  std::set<std::string> connectorsOnScreen_;

  std::string lastTitle_;  // the watcher task's own

  TaskGroup tasks_;  // last: its destructor waits for the dialog tasks
};

}  // namespace mv

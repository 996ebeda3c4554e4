// Browser approvals and this computer's own link request: polls the hub,
// keeps two menu items up to date, announces each request once, asks the
// person at the computer and sends the answer back.
#pragma once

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

struct PendingApproval {
  std::string reqId, name, code, fingerprint;
};

struct OwnRequest {
  std::string reqId, state, code, by;
};

struct PendingAnswer {
  std::vector<PendingApproval> pending;
  std::optional<OwnRequest> own;
};

// The "ak.pending" result; nullopt when it does not decode.
std::optional<PendingAnswer> decodePending(const std::string& raw);

// The own request's menu title; empty hides the item.
std::string ownMenuTitle(const std::optional<OwnRequest>& request, const FaceTexts& texts);
// The approve item's title for the waiting browsers; empty hides it.
std::string approveMenuTitle(const std::vector<PendingApproval>& pending);

class Approvals {
 public:
  Approvals(App& app, Dialogs& dialogs, const FaceTexts& texts, StatusItem& statusItem, ItemId approveItem,
            ItemId ownItem)
      : app_(app),
        dialogs_(dialogs),
        texts_(texts),
        statusItem_(statusItem),
        approveItem_(approveItem),
        ownItem_(ownItem) {}

  // Hides both items and starts the two click tasks, then polls every 3 s.
  [[noreturn]] void watchApprovals();

  // One poll of the hub.
  void poll();
  // What a click on each item does.
  void clickApprove();
  void clickOwn();

  void askApproval(const PendingApproval& request);
  void showOwn(const OwnRequest& request);

  // Waits until no dialog task runs (for tests).
  void waitIdle() { tasks_.waitIdle(); }

 private:
  void setTitle(ItemId item, std::string& last, const std::string& title);

  App& app_;
  Dialogs& dialogs_;
  const FaceTexts& texts_;
  StatusItem& statusItem_;
  ItemId approveItem_, ownItem_;

  // lock order: approvalsLock alone; never held across a dialog or a hub request.
  std::mutex approvalsLock_;
  std::vector<PendingApproval> pendingBrowsers_;
  std::optional<OwnRequest> currentOwn_;
  std::set<std::string> notifiedBrowsers_;
  std::set<std::string> announcedOwn_;
  std::set<std::string> browsersOnScreen_;
  bool confirmingOwn_ = false;

  // The watcher task's own.
  std::string lastApproveTitle_, lastOwnTitle_;

  TaskGroup tasks_;  // last: its destructor waits for the dialog tasks
};

}  // namespace mv

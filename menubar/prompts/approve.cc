/*
 * Brings the hub's open requests before the person: new browsers that want approval, and this
 * machine's own request to be linked. watchApprovals does not return; it polls after each
 * three-second pause while two threads wait for clicks on the menu items. poll refreshes the menu
 * titles and starts a dialog task for what it has not announced yet, and a click starts the same
 * dialogs again. The person's answer goes back through app_.channel. approvalsLock_ guards the
 * lists and sets these threads share, and is let go before a dialog or a hub request is waited
 * for.
 */
#include "prompts/approve.h"

#include <thread>

#include "base/format.h"
#include "base/jsonfields.h"
#include "base/pace.h"
#include "prompts/answerlost.h"

namespace mv {

namespace {

bool decodeApproval(const nlohmann::json& entry, PendingApproval& p) {
  // A false result may leave p partly filled, so the caller has to drop it.
  return entry.is_object() && readMember(entry, "reqId", p.reqId) && readMember(entry, "name", p.name) &&
         readMember(entry, "code", p.code) && readMember(entry, "fingerprint", p.fingerprint);
}

bool decodeOwn(const nlohmann::json& own, OwnRequest& o) {
  return own.is_object() && readMember(own, "reqId", o.reqId) && readMember(own, "state", o.state) &&
         readMember(own, "code", o.code) && readMember(own, "by", o.by);
}

}  // namespace

// A missing or null "pending" or "own" means there is none, so {"pending":null} gives an empty
// answer. One entry that does not decode voids the whole answer, and {"pending":5} gives nullopt.
std::optional<PendingAnswer> decodePending(const std::string& raw) {
  auto value = nlohmann::json::parse(raw, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  PendingAnswer answer;
  if (auto list = value.find("pending"); list != value.end() && !list->is_null()) {
    if (!list->is_array()) return std::nullopt;
    for (const auto& entry : *list) {
      PendingApproval p;
      if (!decodeApproval(entry, p)) return std::nullopt;
      answer.pending.push_back(std::move(p));
    }
  }
  if (auto own = value.find("own"); own != value.end() && !own->is_null()) {
    OwnRequest o;
    if (!decodeOwn(*own, o)) return std::nullopt;
    answer.own = std::move(o);
  }
  return answer;
}

std::string ownMenuTitle(const std::optional<OwnRequest>& request, const FaceTexts& texts) {
  // An empty title makes setTitle hide the item; that covers no request and a state not named
  // here.
  if (!request) return "";
  if (request->state == "code") return format(texts.ownCodeItem, {request->code});
  if (request->state == "granted") return format(texts.ownGrantedItem, {request->code});
  if (request->state == "declined") return format(texts.ownDeclinedItem, {request->by});
  return "";
}

std::string approveMenuTitle(const std::vector<PendingApproval>& pending) {
  if (pending.empty()) return "";
  // A single request is named with its code; three give "Approve 3 new browsers…".
  if (pending.size() == 1) {
    return format("Approve new browser “%s” — code %s…", {pending[0].name, pending[0].code});
  }
  return format("Approve %d new browsers…", {pending.size()});
}

void Approvals::setTitle(ItemId item, std::string& last, const std::string& title) {
  // last has to match what the menu shows, as an equal title leaves the menu untouched.
  if (title == last) return;
  if (title.empty()) {
    statusItem_.hide(item);
  } else {
    statusItem_.setTitle(item, title);
    statusItem_.show(item);
  }
  last = title;
}

void Approvals::watchApprovals() {
  // Hidden by hand, since setTitle does nothing for an empty title that follows an empty one.
  statusItem_.hide(approveItem_);
  statusItem_.hide(ownItem_);
  // Both threads are detached, loop for ever and use this, so the object must live as long as the
  // process.
  std::thread([this] {
    for (;;) {
      statusItem_.waitClick({approveItem_});
      clickApprove();
    }
  }).detach();
  std::thread([this] {
    for (;;) {
      statusItem_.waitClick({ownItem_});
      clickOwn();
    }
  }).detach();
  for (;;) {
    pacedSleep(std::chrono::seconds(3));
    poll();
  }
}

void Approvals::poll() {
  // Without a pairing or a live hub the menu items and lists stay as the last poll left them.
  if (!app_.hub.paired() || !app_.channel.hubAlive()) return;
  auto result = app_.channel.controlRequest("ak.pending", std::nullopt, Seconds(5));
  PendingAnswer answer;
  // A failed request or an unreadable answer counts as an empty one: both items vanish and the
  // lists empty until a later poll. The announced sets are kept, so requests that come back are
  // not announced twice.
  if (result) answer = decodePending(result.value()).value_or(PendingAnswer{});

  setTitle(ownItem_, lastOwnTitle_, ownMenuTitle(answer.own, texts_));

  std::vector<PendingApproval> fresh;
  {
    std::lock_guard<std::mutex> lock(approvalsLock_);
    pendingBrowsers_ = answer.pending;
    currentOwn_ = answer.own;
    if (answer.own && (answer.own->state == "granted" || answer.own->state == "declined")) {
      // The state is part of the key, as in "r7|granted", so a request is announced once for each
      // of the two outcomes. One still in state "code" shows up in the menu without a
      // notification.
      std::string key = answer.own->reqId + "|" + answer.own->state;
      if (announcedOwn_.insert(key).second) {
        const OwnRequest& own = *answer.own;
        if (own.state == "granted") {
          dialogs_.notify(texts_.confirmTitle, format(texts_.acceptedNote, {own.by, own.code}));
        } else {
          dialogs_.notify("Mirravel — linking declined", format(texts_.declinedNote, {own.by}));
        }
        tasks_.start([this, own] { showOwn(own); });
      }
    }
    for (const auto& entry : answer.pending) {
      // insert tells whether the id is new. Ids are not removed again, so a request opens its
      // dialog unasked just once; after that the menu item does it.
      if (notifiedBrowsers_.insert(entry.reqId).second) fresh.push_back(entry);
    }
  }

  setTitle(approveItem_, lastApproveTitle_, approveMenuTitle(answer.pending));

  for (const auto& entry : fresh) {
    dialogs_.notify("Mirravel — approve a new browser?",
                    format("“%s” asks to use your devices. Approve it only if it shows the code %s.",
                           {entry.name, entry.code}));
    tasks_.start([this, entry] { askApproval(entry); });
  }
}

void Approvals::clickApprove() {
  std::vector<PendingApproval> copy;
  {
    // A request whose dialog is open is left to it: decided by the time a
    // task started for it ran, it would be asked again.
    std::lock_guard<std::mutex> lock(approvalsLock_);
    for (const auto& entry : pendingBrowsers_) {
      if (!browsersOnScreen_.contains(entry.reqId)) copy.push_back(entry);
    }
  }
  // The task gets its own copy, because the next poll replaces pendingBrowsers_.
  for (const auto& entry : copy) tasks_.start([this, entry] { askApproval(entry); });
}

void Approvals::clickOwn() {
  std::optional<OwnRequest> own;
  {
    std::lock_guard<std::mutex> lock(approvalsLock_);
    // An open confirmation is left to itself, as in clickApprove.
    if (!(confirmingOwn_ && currentOwn_ && currentOwn_->state == "granted")) own = currentOwn_;
  }
  if (own) tasks_.start([this, request = *own] { showOwn(request); });
}

void Approvals::askApproval(const PendingApproval& request) {
  {
    std::lock_guard<std::mutex> lock(approvalsLock_);
    // Claims the request. A poll and a click may both have started a task for it, and the later
    // one leaves here.
    if (!browsersOnScreen_.insert(request.reqId).second) return;
  }
  app_.log.logf("asking to approve the new browser %q (code %s)", {request.name, request.code});
  bool approve = dialogs_.ask(
      "Mirravel — approve a new browser?",
      format("“%s” asks to use your Mirravel devices.\n\nApprove it only if you are setting it up right now, and "
             "it shows this code:\n\n        %s\n\nApprove this browser?",
             {request.name, request.code}),
      "Approve", "Not me", true, 0);
  // A refusal is sent as well, so the hub learns of either decision. This waits up to 20 seconds,
  // on top of the time the dialog is open.
  auto sent = app_.channel.controlRequest("ak.decide", nlohmann::json{{"reqId", request.reqId}, {"approve", approve}},
                                          Seconds(20));
  if (!sent) {
    app_.log.logf("approval of %q: %v", {request.name, sent.error()});
    tellAnswerLost(dialogs_, texts_, format("the new browser “%s”", {request.name}));
  } else {
    app_.log.logf("%s the new browser %q", {approve ? "approved" : "declined", request.name});
  }
  // Given up only once the hub has answered or failed to, so a click in between does not ask
  // again. After a failure the menu item can reopen the dialog if the hub still lists the request.
  std::lock_guard<std::mutex> lock(approvalsLock_);
  browsersOnScreen_.erase(request.reqId);
}

void Approvals::showOwn(const OwnRequest& request) {
  if (request.state == "granted") {
    {
      std::lock_guard<std::mutex> lock(approvalsLock_);
      // One confirmation at a time, whichever request it is for; a second task returns without
      // asking.
      if (confirmingOwn_) return;
      confirmingOwn_ = true;
    }
    app_.log.logf("asking to confirm this Mac's link request (code %s, accepted on %q)", {request.code, request.by});
    bool yes = dialogs_.ask(texts_.confirmTitle, format(texts_.confirmMessage, {request.code, request.by, request.code}),
                            "Yes, that was me", "No", true, 0);
    auto sent =
        app_.channel.controlRequest("ak.confirm", nlohmann::json{{"reqId", request.reqId}, {"yes", yes}}, Seconds(20));
    if (!sent) {
      app_.log.logf("confirming this Mac's link request: %v", {sent.error()});
      tellAnswerLost(dialogs_, texts_, format("the link request with the code %s", {request.code}));
    } else {
      app_.log.logf("this Mac's link request: %s", {yes ? "confirmed (yes, that was me)" : "not confirmed (no)"});
    }
    std::lock_guard<std::mutex> lock(approvalsLock_);
    // Cleared on failure too, so that a click on the menu item can ask again.
    confirmingOwn_ = false;
    return;
  }
  if (request.state == "declined") {
    dialogs_.inform("Mirravel — linking declined", format(texts_.declinedMessage, {request.by}));
    return;
  }
  // The remaining states end here. Without a code there is nothing for the person to compare, so
  // no dialog opens.
  if (!request.code.empty()) {
    dialogs_.inform(texts_.linkingTitle, format(texts_.linkingMessage, {request.code}));
  }
}

}  // namespace mv

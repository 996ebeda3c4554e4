// Browser approvals, this computer's own link request and connector
// requests against the development hub, with scripted dialogs and the status
// item's test double.
#include <gtest/gtest.h>

#include <fstream>

#include "prompts/answerlost.h"
#include "prompts/approve.h"
#include "prompts/connector.h"
#include "support/fake_dialogs.h"
#include "support/fake_service.h"
#include "support/fake_status_item.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace mv {
namespace {

using namespace std::chrono_literals;
using mvtest::FakeDialogs;
using mvtest::FakeStatusItem;
using mvtest::Process;

// Drives the approval and connector watchers by hand against a hub running as a child process. A
// test puts requests into the hub with ctl, calls poll() or a click in place of a timer or a user,
// and then compares what the dialogs were asked, what the menu items show, what the log says and
// which operations reached the hub's journal. Dialogs are answered apart from the calling thread,
// so tests hold them to look at the state in between, release them, and call waitIdle before
// reading results. The parameterised part repeats this for answers that fail to arrive.
const std::string kBin = MV_BIN_DIR;

// The order of the members matters: each is built from those above it, and C++ destroys them in
// reverse, so the watchers go before the dialogs, the app and the hub they refer to.
class Prompts : public ::testing::Test {
 protected:
  mvtest::TempDir root;
  // The hub, the app and ctl all get this one folder; it is how they find each other.
  std::string state = root.file("state");
  // The process starts while the fixture is being built and may not be serving yet, which is why
  // SetUp waits for its ready line before a test talks to it.
  Process hub{kBin + "/mirravel-devhub", {"serve", "--state", state}, {}};
  App app{resolveFolders(root.file("home"), state), ArgSet(), std::make_unique<mvtest::FakeServiceManager>()};
  FakeDialogs dialogs;
  FakeStatusItem statusItem;
  ItemId approveItem = statusItem.addItem("Approve new browser…", "");
  ItemId ownItem = statusItem.addItem("Confirm on this Mac…", "");
  ItemId connectorItem = statusItem.addItem("Connector request…", "");
  // The macOS face's words; the Linux face's are read in the companion's own runs.
  Approvals approvals{app, dialogs, kMacTexts, statusItem, approveItem, ownItem};
  Connector connector{app, dialogs, kMacTexts, statusItem, connectorItem};

  // The log folder is made first so that log() has a file to read. The items start hidden, so an
  // item a test later finds visible was shown by a watcher and not left over from addItem.
  void SetUp() override {
    makeFolders(app.folders.log);
    ASSERT_TRUE(hub.waitForLine("devhub ready", 10s));
    statusItem.hide(approveItem);
    statusItem.hide(ownItem);
    statusItem.hide(connectorItem);
  }
  // Runs even when an ASSERT ended the test early with dialogs still held. Releasing comes first,
  // since a held dialog would keep waitIdle waiting; both watchers must be idle before the members
  // they use are destroyed.
  void TearDown() override {
    dialogs.release();
    approvals.waitIdle();
    connector.waitIdle();
  }

  // A fatal assertion in a helper returns from the helper only: a failed command marks the test as
  // failed, but the test's next line still runs.
  void ctl(const std::vector<std::string>& args) { ASSERT_EQ(mvtest::devhubCtl(kBin, state, args), 0); }

  // "op args" of every request of these operations the hub received.
  std::vector<std::string> journal(const std::set<std::string>& ops) {
    // Stays empty when the journal does not exist, because the first getline then fails at once.
    std::vector<std::string> out;
    std::ifstream in(state + "/journal.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto e = nlohmann::json::parse(line);
      // An entry without a text "op" is passed over. The JSON library keeps object keys sorted and
      // dumps without spaces, so expected texts must be written the same way:
      // {"approve":true,"reqId":"r1"}, with approve before reqId.
      if (e["op"].is_string() && ops.count(e["op"])) out.push_back(e["op"].get<std::string>() + " " + e["args"].dump());
    }
    return out;
  }

  std::string log() { return mvtest::readText(app.log.path()); }
};

TEST_F(Prompts, NewBrowserIsAnnouncedAndAskedOnce) {
  ctl({"browser-add", "r1", "Firefox on Linux", "4821", "fp1"});
  dialogs.answer("Mirravel — approve a new browser?", true);
  // Keeps the dialog open until release(), so that the second poll and the click below meet a
  // request whose question is still unanswered.
  dialogs.hold();
  approvals.poll();
  approvals.poll();  // listed again while its dialog is open
  // The question is asked on another thread, so the test waits for it before it looks at the menu
  // item.
  ASSERT_TRUE(dialogs.waitQuestions(1));
  EXPECT_EQ(statusItem.item(approveItem).title, "Approve new browser “Firefox on Linux” — code 4821…");
  EXPECT_TRUE(statusItem.item(approveItem).visible);
  approvals.clickApprove();  // open already: nothing new
  dialogs.release();
  approvals.waitIdle();

  auto questions = dialogs.questions();
  // Two polls and a click led to one question. This is an ASSERT because the lines below index
  // into the list.
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].message,
            "“Firefox on Linux” asks to use your Mirravel devices.\n\nApprove it only if you are setting it up right "
            "now, and it shows this code:\n\n        4821\n\nApprove this browser?");
  EXPECT_EQ(questions[0].yes, "Approve");
  EXPECT_EQ(questions[0].no, "Not me");
  EXPECT_TRUE(questions[0].noIsDefault);
  EXPECT_EQ(questions[0].giveUp, 0);
  // One notification too: the second poll listed r1 again without announcing it again.
  EXPECT_EQ(dialogs.notifications(),
            std::vector<std::string>{"Mirravel — approve a new browser?: “Firefox on Linux” asks to use your "
                                     "devices. Approve it only if it shows the code 4821."});
  EXPECT_EQ(journal({"ak.decide"}), std::vector<std::string>{"ak.decide {\"approve\":true,\"reqId\":\"r1\"}"});
  // The search begins at the "] " that ends a log line's varying time and process prefix and runs
  // to the line feed, so the whole message has to match.
  EXPECT_NE(log().find("] asking to approve the new browser \"Firefox on Linux\" (code 4821)\n"), std::string::npos);
  EXPECT_NE(log().find("] approved the new browser \"Firefox on Linux\"\n"), std::string::npos);

  approvals.poll();  // decided: the hub no longer lists it
  EXPECT_FALSE(statusItem.item(approveItem).visible);
}

TEST_F(Prompts, SeveralBrowsersAndAFailingHub) {
  for (const char* id : {"a", "b", "c"}) ctl({"browser-add", id, std::string("B-") + id, "1111", "fp"});
  dialogs.hold();
  approvals.poll();
  // All three dialogs are open at once; none waits for another to be answered.
  ASSERT_TRUE(dialogs.waitQuestions(3));
  EXPECT_EQ(statusItem.item(approveItem).title, "Approve 3 new browsers…");
  // A failing poll hides the item; the next good one shows it without new notifications.
  ctl({"fault", "ak.pending", "garbage"});
  // The garbage fault spoils the hub's answer to ak.pending only, so the three requests stay in
  // the hub while the poll fails.
  approvals.poll();
  EXPECT_FALSE(statusItem.item(approveItem).visible);
  ctl({"fault-clear"});
  approvals.poll();
  EXPECT_TRUE(statusItem.item(approveItem).visible);
  // Still one for each of a, b and c: a request that comes back after a failed poll counts as
  // known.
  EXPECT_EQ(dialogs.notifications().size(), 3u);
  dialogs.release();
  approvals.waitIdle();
  // No dialog answered yes: each was declined ("Not me" is the safe answer),
  // in whatever order the three dialogs ended.
  auto decided = journal({"ak.decide"});
  std::sort(decided.begin(), decided.end());
  EXPECT_EQ(decided, (std::vector<std::string>{"ak.decide {\"approve\":false,\"reqId\":\"a\"}",
                                                "ak.decide {\"approve\":false,\"reqId\":\"b\"}",
                                                "ak.decide {\"approve\":false,\"reqId\":\"c\"}"}));

  // A decision the hub refuses is logged; a click asks again.
  ctl({"browser-add", "d", "Late", "2222", "fp"});
  ctl({"fault", "ak.decide", "error", "hub busy"});
  approvals.poll();
  approvals.waitIdle();
  EXPECT_NE(log().find("] approval of \"Late\": hub busy\n"), std::string::npos) << log();
  approvals.clickApprove();
  approvals.waitIdle();
  // Three for a, b and c, one for d from the poll and one more from the click: 3 + 1 + 1 = 5. The
  // fault is still set, so the second decision on d is refused as well.
  EXPECT_EQ(dialogs.questions().size(), 5u);
}

// However the approvals poll fails, both of its items go: what they said
// may no longer hold. The next good poll brings them back.
TEST_F(Prompts, FailedPollHidesBothItems) {
  ctl({"browser-add", "r1", "Firefox", "4821", "fp1"});
  ctl({"own", "o1", "code", "5150", ""});
  // The browser's dialog stays open for the whole test. If it ended, its default "no" would be
  // sent, the hub would drop r1, and the item could not come back after a fault. TearDown releases
  // it.
  dialogs.hold();
  // Three ways to fail: an answer that cannot be read, a connection closed without an answer, and
  // an error reply.
  const std::vector<std::vector<std::string>> faults = {
      {"fault", "ak.pending", "garbage"}, {"fault", "ak.pending", "close"}, {"fault", "ak.pending", "error", "busy"}};
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault[2]);
    // A good poll comes before each fault, so the hidden items checked below are the failed poll's
    // doing and not left from the round before.
    approvals.poll();
    ASSERT_TRUE(statusItem.item(approveItem).visible);
    ASSERT_TRUE(statusItem.item(ownItem).visible);
    ctl(fault);
    approvals.poll();
    EXPECT_FALSE(statusItem.item(approveItem).visible);
    EXPECT_FALSE(statusItem.item(ownItem).visible);
    ctl({"fault-clear"});
  }
  approvals.poll();
  EXPECT_EQ(statusItem.item(ownItem).title, "Linking this Mac: code 5150 — accept it in Mirravel on your other browser");
  EXPECT_TRUE(statusItem.item(approveItem).visible);
  // Seven polls, two in each of three rounds and a last one, gave a single notification; the own
  // request gives none while it only shows its code.
  EXPECT_EQ(dialogs.notifications().size(), 1u);  // the browser's, once
}

TEST_F(Prompts, OwnRequestStates) {
  // The arguments are the request's id, its state, its code and the name of the browser that
  // answered, which is empty while none has.
  ctl({"own", "o1", "code", "5150", ""});
  approvals.poll();
  EXPECT_EQ(statusItem.item(ownItem).title, "Linking this Mac: code 5150 — accept it in Mirravel on your other browser");
  EXPECT_TRUE(dialogs.notifications().empty());
  // In this state there is nothing to decide, so the click brings up an information dialog and not
  // a question.
  approvals.clickOwn();
  approvals.waitIdle();
  ASSERT_EQ(dialogs.informs().size(), 1u);
  // rfind with position 0 can match only at the start, so this compares the beginning of the text
  // and leaves the rest open.
  EXPECT_EQ(dialogs.informs()[0].rfind("Mirravel — linking this Mac: This Mac asked your other browsers", 0), 0u);

  // The same id moves on to granted, and from here the poll itself opens the confirmation, without
  // a click.
  ctl({"own", "o1", "granted", "5150", "Chrome on Mac"});
  dialogs.answer("Mirravel — confirm on this Mac", true);
  dialogs.hold();
  approvals.poll();
  approvals.poll();
  ASSERT_TRUE(dialogs.waitQuestions(1));
  approvals.clickOwn();  // the confirmation is open: nothing new
  EXPECT_EQ(statusItem.item(ownItem).title, "Confirm on this Mac: code 5150…");
  dialogs.release();
  approvals.waitIdle();
  EXPECT_EQ(dialogs.questions().size(), 1u);
  EXPECT_EQ(dialogs.questions()[0].yes, "Yes, that was me");
  // This is the full list so far, so it also shows that the earlier code state added nothing and
  // that the two polls announced the grant once.
  EXPECT_EQ(dialogs.notifications(),
            std::vector<std::string>{"Mirravel — confirm on this Mac: “Chrome on Mac” accepted this Mac. Confirm it "
                                     "here if it showed the code 5150 (click the Mirravel menu-bar icon if the "
                                     "question isn't on screen)."});
  EXPECT_EQ(journal({"ak.confirm"}), std::vector<std::string>{"ak.confirm {\"reqId\":\"o1\",\"yes\":true}"});
  EXPECT_NE(log().find("] this Mac's link request: confirmed (yes, that was me)\n"), std::string::npos);

  ctl({"own", "o2", "declined", "", "Edge"});
  approvals.poll();
  // No click is needed for a declined request either: the poll opens the information dialog, so
  // the test waits for that to finish.
  approvals.waitIdle();
  EXPECT_EQ(statusItem.item(ownItem).title, "Linking this Mac was declined on “Edge”");
  EXPECT_EQ(dialogs.notifications().back(), "Mirravel — linking declined: Linking this Mac was declined on “Edge”.");
  EXPECT_EQ(dialogs.informs().back().rfind("Mirravel — linking declined: Linking this Mac to your Mirravel", 0), 0u);

  ctl({"own", "o3", "expired", "1", "x"});
  approvals.poll();
  // An expired request hides the item, although it was showing the declined text a moment before.
  EXPECT_FALSE(statusItem.item(ownItem).visible);
}

TEST(ConnectorWhat, Phrases) {
  struct Case {
    const FaceTexts& texts;
    const char* tool;
    ConnectorWhat want;
  };
  // Tool names match exactly: "write_files", "Write_file" and the empty name differ from
  // "write_file" and fall back to the general phrase with the name in brackets.
  const Case cases[] = {
      {.texts = kMacTexts, .tool = "write_file", .want = {"change a file on this Mac", "write files"}},
      {.texts = kMacTexts, .tool = "run_command", .want = {"run this command on this Mac", "run commands"}},
      {.texts = kMacTexts,
       .tool = "ask_agent",
       .want = {"give a task to one of your agents on this Mac", "ask your agents"}},
      {.texts = kMacTexts, .tool = "write_files", .want = {"use this Mac (write_files)", "do this"}},
      {.texts = kMacTexts, .tool = "Write_file", .want = {"use this Mac (Write_file)", "do this"}},
      {.texts = kMacTexts, .tool = "", .want = {"use this Mac ()", "do this"}},
      {.texts = kLinuxTexts, .tool = "write_file", .want = {"change a file on this computer", "write files"}},
      {.texts = kLinuxTexts, .tool = "run_command", .want = {"run this command on this computer", "run commands"}},
      {.texts = kLinuxTexts,
       .tool = "ask_agent",
       .want = {"give a task to one of your agents on this computer", "ask your agents"}},
      // A tool's name is an argument, never a format: its "%s" stays as it is.
      {.texts = kLinuxTexts, .tool = "x%s%d", .want = {"use this computer (x%s%d)", "do this"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    auto got = connectorWhat(c.tool, c.texts);
    EXPECT_EQ(got.longPhrase, c.want.longPhrase) << c.tool;
    EXPECT_EQ(got.shortPhrase, c.want.shortPhrase) << c.tool;
  }
}

TEST_F(Prompts, ConnectorDecisions) {
  struct Case {
    const char* id;
    const char* tool;
    const char* host;
    // allow answers the first question and always the second, which is asked only after a yes to
    // the first. No gives "deny", yes then no gives "once", and yes twice gives "always".
    bool allow, always;
    const char* decision;
  };
  const Case cases[] = {
      {.id = "k1", .tool = "write_file", .host = "", .allow = false, .always = false, .decision = "deny"},
      {.id = "k2", .tool = "run_command", .host = "claude.ai", .allow = true, .always = false, .decision = "once"},
      {.id = "k3", .tool = "ask_agent", .host = "", .allow = true, .always = true, .decision = "always"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ctl({"connector-add", nlohmann::json{{"askId", c.id}, {"client", "Claude"}, {"clientHost", c.host},
                                         {"tool", c.tool}, {"group", "g"}, {"summary", "echo hi"},
                                         {"device", "d"}, {"exp", 1900000000}}
                              .dump()});
    // Answers are set by dialog title, so each round replaces those of the round before.
    dialogs.answer("Mirravel — allow this?", c.allow);
    dialogs.answer("Mirravel — always allow?", c.always);
    connector.poll();
    connector.poll();
    connector.waitIdle();
    connector.poll();  // decided: gone from the hub and the menu
    EXPECT_FALSE(statusItem.item(connectorItem).visible);
  }
  EXPECT_EQ(journal({"mcp.decide"}),
            (std::vector<std::string>{
                "mcp.decide {\"askId\":\"k1\",\"by\":\"the menu bar on this Mac\",\"decision\":\"deny\"}",
                "mcp.decide {\"askId\":\"k2\",\"by\":\"the menu bar on this Mac\",\"decision\":\"once\"}",
                "mcp.decide {\"askId\":\"k3\",\"by\":\"the menu bar on this Mac\",\"decision\":\"always\"}"}));
  auto q = dialogs.questions();
  // k1 stops after its first question, k2 and k3 get two each: 1 + 2 + 2 = 5. So q[0] belongs to
  // k1, and q[1] and q[2] to k2.
  ASSERT_EQ(q.size(), 5u);  // the denied one was asked once
  EXPECT_EQ(q[0].message,
            "Claude wants to change a file on this Mac, through your Mirravel connector:\n\n        echo hi\n\nAllow it?");
  EXPECT_EQ(q[0].giveUp, 115);
  // The default button differs between the two questions: allowing this one request does not
  // default to no, while the lasting "Always" does, as checked for q[2].
  EXPECT_FALSE(q[0].noIsDefault);
  EXPECT_EQ(q[1].message.rfind("Claude (claude.ai) wants to run this command on this Mac", 0), 0u);
  // The second question uses the tool's short phrase, "run commands", where the first used the
  // long one, and it names the client without its host.
  EXPECT_EQ(q[2].message,
            "Always let Claude run commands on this Mac without asking?\n\nAlways = for this connector from now on "
            "(undo it in Mirravel → Devices → Connector activity)");
  EXPECT_EQ(q[2].yes, "Always");
  EXPECT_EQ(q[2].no, "Just this once");
  EXPECT_TRUE(q[2].noIsDefault);
  EXPECT_EQ(q[2].giveUp, 60);
  // The notification names the client without its host.
  EXPECT_EQ(dialogs.notifications()[1], "Mirravel — allow this?: Claude wants to run this command on this Mac.");
  EXPECT_NE(log().find("] connector: once run_command from \"Claude\"\n"), std::string::npos);
}

TEST_F(Prompts, ConnectorTitlesAndOneDialogPerRequest) {
  dialogs.hold();
  ctl({"connector-add", R"({"askId":"x1","client":"Site A","tool":"write_file","summary":"a.txt"})"});
  connector.poll();
  // A single request is named by its client; from two on, the title gives only their number.
  EXPECT_EQ(statusItem.item(connectorItem).title, "Site A waits for your approval…");
  ctl({"connector-add", R"({"askId":"x2","client":"Site B","tool":"write_file","summary":"b.txt"})"});
  connector.poll();
  EXPECT_EQ(statusItem.item(connectorItem).title, "2 connector requests wait for your approval…");
  ASSERT_TRUE(dialogs.waitQuestions(2));
  // Both requests already have an open dialog, so the click adds none and the count below stays at
  // 2.
  connector.click();
  dialogs.release();
  connector.waitIdle();
  EXPECT_EQ(dialogs.questions().size(), 2u);
}

// An answer the hub does not take, because it is stopped or the decision's
// connection closes unanswered (a restart): the person is told once, and
// the request, still listed, is asked again from its menu item only, never
// by the watcher by itself.
struct LostAnswerCase {
  // Becomes the end of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  std::vector<std::string> request;  // the scenario command that lists it
  const char* questionTitle;         // answered yes
  size_t questionsPerAsk;
  const char* decideOp;
  // Compared as text with what journal() returns, so its keys must be in sorted order and without
  // spaces.
  const char* decided;  // what reaches the hub once it is asked again
  bool hubStops;        // else the decision's connection closes unanswered
  const char* about;    // the notification's subject
};

// GoogleTest finds this by argument lookup and prints the case's name; without it, it would print
// the struct's raw bytes.
void PrintTo(const LostAnswerCase& c, std::ostream* os) { *os << c.name; }

// Prompts is already a test fixture, so the parameter comes in through WithParamInterface and not
// through TestWithParam, which would bring in a second Test base.
class LostAnswer : public Prompts, public ::testing::WithParamInterface<LostAnswerCase> {
 protected:
  std::optional<Process> restarted;
  // One side is made a std::string because comparing two char pointers would compare addresses and
  // not text.
  bool connectorCase() const { return std::string(GetParam().decideOp) == "mcp.decide"; }

  void pollOnce() { connectorCase() ? connector.poll() : approvals.poll(); }
  void clickItem() {
    if (connectorCase()) {
      connector.click();
    } else if (std::string(GetParam().decideOp) == "ak.confirm") {
      approvals.clickOwn();
    } else {
      approvals.clickApprove();
    }
  }
  void waitIdle() {
    approvals.waitIdle();
    connector.waitIdle();
  }
  // Keeps only the notifications that start with the lost-answer title, since the request's own
  // announcement is in the same list.
  std::vector<std::string> lostNotes() {
    std::vector<std::string> out;
    for (const auto& n : dialogs.notifications()) {
      if (n.rfind(kAnswerLostTitle, 0) == 0) out.push_back(n);
    }
    return out;
  }
};

TEST_P(LostAnswer, IsToldOnceAndAskedAgainFromTheMenu) {
  const LostAnswerCase& c = GetParam();
  ctl(c.request);
  dialogs.answer(c.questionTitle, true);
  // The answer must not leave before the hub is stopped or the fault is set, so the dialog is held
  // across that step.
  dialogs.hold();
  pollOnce();
  ASSERT_TRUE(dialogs.waitQuestions(1));
  if (c.hubStops) {
    ctl({"stop"});
    // Waits for the process to end; a hub still shutting down could otherwise take the decision
    // after all.
    ASSERT_TRUE(hub.wait(10s).has_value());
  } else {
    // Only the decision fails here, so polls go on listing the request.
    ctl({"fault", c.decideOp, "close"});
  }
  dialogs.release();
  waitIdle();
  // Both connector questions are asked before anything is sent, so the loss shows only after the
  // second. That one has no scripted yes, which is why the expected decision is "once".
  ASSERT_EQ(dialogs.questions().size(), c.questionsPerAsk);
  EXPECT_EQ(lostNotes(), std::vector<std::string>{std::string(kAnswerLostTitle) + ": Your answer about " + c.about +
                                                  " did not arrive at the Mirravel hub. While the request waits, "
                                                  "click the Mirravel menu-bar icon and choose it there to answer "
                                                  "again."});

  // The hub back, listing the request as before.
  if (c.hubStops) {
    restarted.emplace(kBin + "/mirravel-devhub", std::vector<std::string>{"serve", "--state", state},
                      mvtest::EnvChanges{});
    ASSERT_TRUE(restarted->waitForLine("devhub ready", 10s));
    // Entered again under the same id, so to the watcher it is a request it has already asked
    // about.
    ctl(c.request);
  } else {
    ctl({"fault-clear"});
  }
  pollOnce();
  pollOnce();
  waitIdle();
  EXPECT_EQ(dialogs.questions().size(), c.questionsPerAsk) << "the watcher asked again by itself";

  clickItem();
  waitIdle();
  // One full round before the loss and one after the click: 2 questions for a browser or the own
  // request, 4 for a connector.
  EXPECT_EQ(dialogs.questions().size(), 2 * c.questionsPerAsk);
  auto decided = journal({c.decideOp});
  ASSERT_FALSE(decided.empty());
  // Only the last entry is compared, so it does not matter whether the failed attempt also left
  // one.
  EXPECT_EQ(decided.back(), std::string(c.decideOp) + " " + c.decided);
  // Still the one from the first attempt: the second answer arrived and adds no notice.
  EXPECT_EQ(lostNotes().size(), 1u);
}

// Each kind of request is tried with the hub stopped, and the connector also with a hub that stays
// up but closes the decision's connection. The lambda at the end turns each case's name into its
// test's name.
INSTANTIATE_TEST_SUITE_P(
    Prompts, LostAnswer,
    ::testing::Values(
        LostAnswerCase{.name = "browser",
                       .request = {"browser-add", "r2", "Chrome 2", "4821", "fp"},
                       .questionTitle = "Mirravel — approve a new browser?",
                       .questionsPerAsk = 1,
                       .decideOp = "ak.decide",
                       .decided = R"({"approve":true,"reqId":"r2"})",
                       .hubStops = true,
                       .about = "the new browser “Chrome 2”"},
        LostAnswerCase{.name = "own",
                       .request = {"own", "o1", "granted", "5150", "Chrome on Mac"},
                       .questionTitle = "Mirravel — confirm on this Mac",
                       .questionsPerAsk = 1,
                       .decideOp = "ak.confirm",
                       .decided = R"({"reqId":"o1","yes":true})",
                       .hubStops = true,
                       .about = "the link request with the code 5150"},
        LostAnswerCase{.name = "connector",
                       .request = {"connector-add", R"({"askId":"k9","client":"Claude","tool":"write_file"})"},
                       .questionTitle = "Mirravel — allow this?",
                       .questionsPerAsk = 2,  // allow, then always or once
                       .decideOp = "mcp.decide",
                       .decided = R"({"askId":"k9","by":"the menu bar on this Mac","decision":"once"})",
                       .hubStops = true,
                       .about = "the request from Claude"},
        LostAnswerCase{.name = "connectorUnanswered",
                       .request = {"connector-add", R"({"askId":"k9","client":"Claude","tool":"write_file"})"},
                       .questionTitle = "Mirravel — allow this?",
                       .questionsPerAsk = 2,
                       .decideOp = "mcp.decide",
                       .decided = R"({"askId":"k9","by":"the menu bar on this Mac","decision":"once"})",
                       .hubStops = false,
                       .about = "the request from Claude"}),
    [](const ::testing::TestParamInfo<LostAnswerCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace mv

// The watchdog's decisions over a scripted run of probe results.
#include "hub/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

#include "support/temp_dir.h"
#include "support/watchdog_timeline.h"

namespace {

using mv::healthFailing;
using mv::healthIgnore;
using mv::healthOK;

// Ties a Watchdog to counters. The callbacks capture this and dog holds a pointer to hubDown, so a
// Recorder must stay at one address for as long as dog is used.
struct Recorder {
  std::deque<int> probes;  // what each check finds, in order
  int restarts = 0, giveUps = 0, recoveries = 0;
  std::atomic<bool> hubDown{false};
  mv::Watchdog dog;

  explicit Recorder(bool withRecovered = false) {
    // Each step needs a result queued beforehand, because front() on an empty deque is undefined.
    dog.probe = [this] {
      int h = probes.front();
      probes.pop_front();
      return h;
    };
    dog.restart = [this] { ++restarts; };
    dog.giveUp = [this] { ++giveUps; };
    // Set only on request; the other tests run the watchdog with this callback left unset.
    if (withRecovered) dog.recovered = [this] { ++recoveries; };
    dog.hubDown = &hubDown;
  }

  // Queues one result and lets one step take it, which holds as long as the queue was empty
  // before. Returns the step's word.
  std::string check(int health) {
    probes.push_back(health);
    return dog.step();
  }

  void fail(int checks) {
    for (int i = 0; i < checks; ++i) check(healthFailing);
  }
};

// The first restart comes at the second failing check and the next ones four checks apart: 2, 6,
// 10, 14 and 18. Four checks after the fifth try, at 22, the watchdog gives up.
TEST(Watchdog, HubThatStaysDownFollowsTheTimeline) {
  struct Row {
    const char* word;
    int fails, tries;
  };
  const Row timeline[] = {
      {.word = "waiting", .fails = 1, .tries = 0},
      {.word = "restarted", .fails = 2, .tries = 1},
      {.word = "waiting", .fails = 3, .tries = 1},
      {.word = "waiting", .fails = 4, .tries = 1},
      {.word = "waiting", .fails = 5, .tries = 1},
      {.word = "restarted", .fails = 6, .tries = 2},
      {.word = "waiting", .fails = 7, .tries = 2},
      {.word = "waiting", .fails = 8, .tries = 2},
      {.word = "waiting", .fails = 9, .tries = 2},
      {.word = "restarted", .fails = 10, .tries = 3},
      {.word = "waiting", .fails = 11, .tries = 3},
      {.word = "waiting", .fails = 12, .tries = 3},
      {.word = "waiting", .fails = 13, .tries = 3},
      {.word = "restarted", .fails = 14, .tries = 4},
      {.word = "waiting", .fails = 15, .tries = 4},
      {.word = "waiting", .fails = 16, .tries = 4},
      {.word = "waiting", .fails = 17, .tries = 4},
      {.word = "restarted", .fails = 18, .tries = 5},
      {.word = "waiting", .fails = 19, .tries = 5},
      {.word = "waiting", .fails = 20, .tries = 5},
      {.word = "waiting", .fails = 21, .tries = 5},
      {.word = "notified", .fails = 22, .tries = 5},
      {.word = "gave up", .fails = 23, .tries = 5},
      {.word = "gave up", .fails = 24, .tries = 5},
      {.word = "gave up", .fails = 25, .tries = 5},
  };
  // One Recorder serves all rows, since each row builds on the counts left by those before it.
  Recorder r;
  int restartsSoFar = 0;
  for (const Row& row : timeline) {
    SCOPED_TRACE(row.fails);
    // Any failing value other than OK and ignore counts as failing.
    EXPECT_EQ(r.check(row.fails == 7 ? 42 : healthFailing), row.word);
    EXPECT_EQ(r.dog.fails, row.fails);
    EXPECT_EQ(r.dog.tries, row.tries);
    // The expected count comes from the words, so a restart in a "waiting" row, or a second one in
    // the same row, fails here.
    if (std::string(row.word) == "restarted") ++restartsSoFar;
    EXPECT_EQ(r.restarts, restartsSoFar);
    EXPECT_EQ(r.hubDown.load(), row.fails >= 22);
    // Stays at 1 through rows 23 to 25: giving up is told once, not at each later check.
    EXPECT_EQ(r.giveUps, row.fails >= 22 ? 1 : 0);
  }
}

TEST(Watchdog, OneFailingCheckThenAHealthyOneRestartsNothing) {
  Recorder single;
  EXPECT_EQ(single.check(healthFailing), "waiting");
  EXPECT_EQ(single.check(healthOK), "healthy");
  EXPECT_EQ(single.restarts, 0);
  EXPECT_EQ(single.dog.fails, 0);
}

// After giving up, a healthy check clears hubDown and calls recovered; a
// later outage starts again from the first row.
TEST(Watchdog, AHealthyCheckAfterGivingUpStartsAfresh) {
  Recorder down(true);
  down.fail(mvtest::kFailingChecksUntilGivenUp);
  // The checks below mean something only if the watchdog really gave up, so the test ends here
  // otherwise.
  ASSERT_TRUE(down.hubDown.load());
  EXPECT_EQ(down.check(healthOK), "healthy");
  EXPECT_FALSE(down.hubDown.load());
  EXPECT_EQ(down.recoveries, 1);
  EXPECT_EQ(down.check(healthFailing), "waiting");
  EXPECT_EQ(down.check(healthFailing), "restarted");
  // The five tries of the earlier outage are forgotten: this restart counts as the first.
  EXPECT_EQ(down.dog.tries, 1);
}

// Nothing to watch after giving up clears it too, without recovered.
TEST(Watchdog, NothingToWatchAfterGivingUpClearsItWithoutRecovered) {
  Recorder ignored(true);
  ignored.fail(mvtest::kFailingChecksUntilGivenUp + 1);  // one past: "gave up"
  EXPECT_EQ(ignored.check(healthIgnore), "ignored");
  EXPECT_FALSE(ignored.hubDown.load());
  EXPECT_EQ(ignored.recoveries, 0);
  EXPECT_EQ(ignored.giveUps, 1);
}

// An ignore in the middle of a failing run: two more failing checks before
// the next restart.
TEST(Watchdog, AnIgnoreInAFailingRunStartsItsCountAgain) {
  Recorder interrupted;
  interrupted.fail(4);  // the first restart and two checks after it
  EXPECT_EQ(interrupted.restarts, 1);
  EXPECT_EQ(interrupted.check(healthIgnore), "ignored");
  // This shows that the count began again. The two words below would be the same in an unbroken
  // run, where failing checks 5 and 6 also give "waiting" and "restarted".
  EXPECT_EQ(interrupted.dog.tries, 0);
  EXPECT_EQ(interrupted.check(healthFailing), "waiting");
  EXPECT_EQ(interrupted.check(healthFailing), "restarted");
  EXPECT_EQ(interrupted.restarts, 2);
}

// A hub that flaps between answering and not never reaches a restart.
TEST(Watchdog, AFlappingHubIsNeverRestarted) {
  Recorder flapping;
  // Even rounds fail and odd ones are healthy, so 15 checks fail but never two in a row, which a
  // restart needs.
  for (int i = 0; i < 30; ++i) flapping.check(i % 2 ? healthOK : healthFailing);
  EXPECT_EQ(flapping.restarts, 0);
  EXPECT_EQ(flapping.giveUps, 0);
}

// The loop is never left, so it runs on a detached thread. The shared pointers, captured by value,
// keep the recorder, log and flags alive after the test body ends.
TEST(Watchdog, RunSleepsFirstAndLogsOnlyWhatIsNotHealthy) {
  mvtest::TempDir dir;
  auto log = std::make_shared<mv::Logger>(dir.file("menubar.log"));
  auto r = std::make_shared<Recorder>();
  r->probes = {healthOK, healthFailing, healthFailing, healthIgnore};
  auto sleeps = std::make_shared<std::atomic<int>>(0);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread([r, log, sleeps, finished] {
    r->dog.run(std::chrono::seconds(60), *log, [r, sleeps, finished](std::chrono::seconds d) {
      EXPECT_EQ(d, std::chrono::seconds(60));
      ++*sleeps;
      // Past the scripted checks the loop stays asleep.
      if (r->probes.empty()) {
        finished->store(true);
        // Returning would let the loop probe again with nothing queued.
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
      }
    });
  }).detach();
  // Waits up to 1000 times 10 ms, about 10 s, and then fails instead of hanging.
  for (int i = 0; i < 1000 && !finished->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(finished->load());
  // One sleep before each of the four checks and a fifth that finds the script empty. Checking
  // before sleeping would give 4.
  EXPECT_EQ(sleeps->load(), 5);
  std::string text = mvtest::readText(dir.file("menubar.log"));
  EXPECT_NE(text.find("] hub watchdog: waiting (failing checks 1, restarts 0)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] hub watchdog: restarted (failing checks 2, restarts 1)\n"), std::string::npos) << text;
  // Two lines for four checks: neither the healthy nor the ignored one is logged. Both lines are
  // already written, as finished is set only in the sleep after the last check.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

TEST(Watchdog, GiveUpQuestionOpensHelpOnlyForHelp) {
  // Stands in for the dialogs: keeps the question it was last asked and returns a preset answer.
  struct AskOnly : mv::Dialogs {
    bool answer = false;
    std::vector<std::string> asked;
    bool ask(const std::string& title, const std::string& message, const std::string& yes, const std::string& no,
             bool noIsDefault, int giveUp) override {
      // The flag and the number become text, so one comparison covers all six arguments.
      asked = {title, message, yes, no, noIsDefault ? "no default" : "yes default", std::to_string(giveUp)};
      return answer;
    }
    void inform(const std::string&, const std::string&) override {}
    void notify(const std::string&, const std::string&) override {}
  };
  for (bool answer : {true, false}) {
    AskOnly dialogs;
    dialogs.answer = answer;
    int helpShown = 0;
    mv::tellHubDown(dialogs, [&] { ++helpShown; });
    // The question must be the same whichever answer follows. Its "5 tries" matches the five
    // restarts in the timeline above.
    EXPECT_EQ(dialogs.asked, (std::vector<std::string>{
                                 "Mirravel hub isn't running",
                                 "Mirravel couldn't restart it after 5 tries, so your other devices can't reach "
                                 "this computer. Click Help to see what to do.",
                                 "Help", "Close", "yes default", "0"}));
    EXPECT_EQ(helpShown, answer ? 1 : 0);
  }
}

}  // namespace

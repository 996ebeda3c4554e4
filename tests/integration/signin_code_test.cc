// The sign-in code watcher against the development hub, with a scripted
// clipboard and a clock that runs the 3 s windows at once.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "prompts/clipcode.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace mv {
namespace {

using namespace std::chrono_literals;
using mvtest::Process;

const std::string kBin = MV_BIN_DIR;

// Hands out scripted texts, one per read, then repeats the last one.
struct ScriptedClipboard final : Clipboard {
  std::deque<std::string> texts;
  int reads = 0;
  std::string clipboardText() override {
    ++reads;
    if (texts.size() > 1) {
      std::string t = texts.front();
      texts.pop_front();
      return t;
    }
    return texts.empty() ? "" : texts.front();
  }
};

class SignInCode : public ::testing::Test {
 protected:
  mvtest::TempDir dir;
  std::string state = dir.file("state");
  Process hub{kBin + "/mirravel-devhub", {"serve", "--state", state}, {}};
  HubChannel channel{state + "/control.sock"};
  ScriptedClipboard clipboard;
  std::chrono::steady_clock::time_point fakeNow{};
  SignInCodeWatcher watcher{channel, clipboard,
                            {[this] { return fakeNow; }, [this](std::chrono::milliseconds d) { fakeNow += d; }}};

  void SetUp() override { ASSERT_TRUE(hub.waitForLine("devhub ready", 10s)); }

  void ctl(const std::vector<std::string>& args) { ASSERT_EQ(mvtest::devhubCtl(kBin, state, args), 0); }

  // "cli=code" for every "signin.code" the hub received so far.
  std::vector<std::string> handedOver() {
    std::vector<std::string> out;
    std::ifstream in(state + "/journal.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto e = nlohmann::json::parse(line);
      if (e["op"] == "signin.code") {
        out.push_back(e["args"]["cli"].get<std::string>() + "=" + e["args"]["code"].get<std::string>());
      }
    }
    return out;
  }
};

TEST_F(SignInCode, NobodyWaitingMeansNoClipboardRead) {
  clipboard.texts = {"ABCD-1234"};
  watcher.cycle();
  ctl({"fault", "signin.watch", "garbage"});
  watcher.cycle();
  EXPECT_EQ(clipboard.reads, 0);
  EXPECT_TRUE(handedOver().empty());
}

TEST_F(SignInCode, HandsOverTrimmedCodesOnceToTheFirstMatchingClient) {
  ctl({"signin-add", "cli-a", "^[A-Z]{4}-[0-9]{4}$"});
  ctl({"signin-add", "cli-b", "[0-9]{4}"});
  ctl({"signin-add", "cli-c", "([unclosed"});
  // Each read is 0.7 s apart: five reads per 3 s window.
  clipboard.texts = {"hello", "  ABCD-1234\n", "ABCD-1234", "ABCD-1234", "ABCD-1234"};
  watcher.cycle();
  EXPECT_EQ(clipboard.reads, 5);
  EXPECT_EQ(handedOver(), std::vector<std::string>{"cli-a=ABCD-1234"});
}

TEST_F(SignInCode, ACodeCopiedAgainAfterAnotherGoesOverAgain) {
  ctl({"signin-add", "cli-a", "[0-9]{6}"});
  ctl({"signin-add", "cli-b", "[0-9]{6}"});
  clipboard.texts = {"123456", "123456", "654321", "no code here", "123456"};
  watcher.cycle();
  // The list is fetched once per cycle, so every code of this window goes
  // to its first client; the repeated copy only once in a row.
  const std::vector<std::string> firstCycle = {"cli-a=123456", "cli-a=654321", "cli-a=123456"};
  EXPECT_EQ(handedOver(), firstCycle);

  // The hub ended cli-a's watch; the last code stays the last one.
  clipboard.texts = {"123456"};
  watcher.cycle();
  EXPECT_EQ(handedOver(), firstCycle);
  clipboard.texts = {"777777"};
  watcher.cycle();
  auto all = firstCycle;
  all.push_back("cli-b=777777");
  EXPECT_EQ(handedOver(), all);
}

TEST_F(SignInCode, OversizedClipboardIsIgnored) {
  // The reader's limit turns a huge clipboard into nothing.
  ctl({"signin-add", "cli-a", "x+"});
  mvtest::writeScript(dir.file("pbpaste"), "head -c 5000 /dev/zero | tr '\\0' x\n");
  PasteboardClipboard big(dir.file("pbpaste"));
  SignInCodeWatcher bigWatcher(channel, big,
                               {[this] { return fakeNow; }, [this](std::chrono::milliseconds d) { fakeNow += d; }});
  bigWatcher.cycle();
  EXPECT_TRUE(handedOver().empty());
}

}  // namespace
}  // namespace mv

// The real companion with a scripted dialog tool on PATH: a browser, this
// computer's own request and a connector request queued on the development
// hub reach the person, and their answers reach the hub.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/xdg_home.h"

namespace {

using mvtest::Process;
using mvtest::TempDir;
using namespace std::chrono_literals;

const std::string kBin = MV_BIN_DIR;
const std::string kDevBin = std::string(MV_SOURCE_DIR) + "/tools/devbin";

class PromptsEndToEnd : public ::testing::Test {
 protected:
  TempDir root;
  std::string state = root.file("state");
  std::string fakes = root.file("fakes");

  void SetUp() override {
    // zenity answers by the dialog's title from the answers file (its exit
    // status: 0 yes, 1 no or Escape, 5 given up); every call is recorded.
    mvtest::writeScript(fakes + "/zenity",
                        "title=''; for a in \"$@\"; do case \"$a\" in --title=*) title=${a#--title=};; esac; done\n"
                        "printf '%s\\n' \"$*\" >> " + root.file("zenity.calls") + "\n"
                        "code=$(grep -F -- \"$title=\" " + root.file("answers") + " | head -n 1 | sed 's/.*=//')\n"
                        "exit ${code:-1}\n");
    mvtest::writeScript(fakes + "/notify-send", "printf '%s\\n' \"$*\" >> " + root.file("notify.calls") + "\n");
    mvtest::writeText(root.file("answers"),
                      "Mirravel — approve a new browser?=0\n"
                      "Mirravel — confirm on this computer=1\n"
                      "Mirravel — allow this?=0\n"
                      "Mirravel — always allow?=5\n");
  }

  mvtest::EnvChanges env() const {
    return mvtest::withXdg({{"HOME", root.file("home")},
                            {"MIRRAVEL_STATE", state},
                            {"MIRRAVEL_DEVHUB", kBin + "/mirravel-devhub"},
                            {"PATH", fakes + ":" + kDevBin + ":" + kBin + ":/usr/bin:/bin"},
                            {"DISPLAY", std::nullopt},
                            {"WAYLAND_DISPLAY", std::nullopt},
                            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
  }

  void ctl(const std::vector<std::string>& args) { ASSERT_EQ(mvtest::devhubCtl(kBin, state, args, env()), 0); }

  // How many requests of this operation the hub has had.
  size_t requests(const std::string& op) {
    // Each matching line adds 1. The search expects the journal's compact form, with no space
    // after the colon, and a journal that does not exist yet counts as 0.
    size_t n = 0;
    std::ifstream in(state + "/journal.jsonl");
    for (std::string line; std::getline(in, line);) n += line.find("\"op\":\"" + op + "\"") != std::string::npos;
    return n;
  }

  std::vector<std::string> decisions() {
    std::vector<std::string> out;
    std::ifstream in(state + "/journal.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto e = nlohmann::json::parse(line);
      if (e["op"] == "ak.decide" || e["op"] == "ak.confirm" || e["op"] == "mcp.decide") {
        // dump() writes object keys in alphabetical order, so the text can be compared whatever
        // order the sender used.
        out.push_back(e["op"].get<std::string>() + " " + e["args"].dump());
      }
    }
    return out;
  }
};

TEST_F(PromptsEndToEnd, AnswersReachTheHub) {
  Process hub(kBin + "/mirravel-devhub", {"serve", "--state", state}, env());
  ASSERT_TRUE(hub.waitForLine("devhub ready", 10s));
  Process companion(kBin + "/mirravel-desktop", {"--background"}, env());

  ctl({"browser-add", "r1", "Firefox", "4821", "fp"});
  ctl({"own", "o1", "granted", "7777", "Chrome"});
  ctl({"connector-add", R"({"askId":"k1","client":"Claude","tool":"run_command","summary":"ls"})"});
  ASSERT_TRUE(mvtest::eventually([&] { return decisions().size() >= 3; }, 30s));
  // Two more polls of each watcher after the answers: neither asks again.
  const size_t approvals = requests("ak.pending"), connectors = requests("mcp.pending");
  ASSERT_TRUE(mvtest::eventually(
      [&] { return requests("ak.pending") >= approvals + 2 && requests("mcp.pending") >= connectors + 2; }, 30s))
      << "the watchers stopped polling";

  auto got = decisions();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{
                     "ak.confirm {\"reqId\":\"o1\",\"yes\":false}",
                     "ak.decide {\"approve\":true,\"reqId\":\"r1\"}",
                     "mcp.decide {\"askId\":\"k1\",\"by\":\"the menu bar on this Mac\",\"decision\":\"once\"}"}));
  std::string calls = mvtest::readText(root.file("zenity.calls"));
  EXPECT_NE(calls.find("--question --no-markup --icon-name=dialog-warning --title=Mirravel — always allow? "),
            std::string::npos) << calls;
  EXPECT_NE(calls.find("--timeout=60"), std::string::npos);
  size_t questions = 0;
  for (size_t at = calls.find("--question"); at != std::string::npos; at = calls.find("--question", at + 1)) ++questions;
  EXPECT_EQ(questions, 4u);  // approve, confirm, allow, always: each once
  // The Linux face's words, and notifications that name the companion's icon.
  EXPECT_NE(calls.find("--title=Mirravel — confirm on this computer --text=Confirm on this computer: code 7777"),
            std::string::npos) << calls;
  EXPECT_NE(calls.find("Claude wants to run this command on this computer, through"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("Mac"), std::string::npos) << calls;
  std::string notes = mvtest::readText(root.file("notify.calls"));
  EXPECT_NE(notes.find("--app-name=Mirravel --icon=com.mirravel.Desktop --hint=string:desktop-entry:com.mirravel.Desktop "
                       "-- Mirravel — approve a new browser?"),
            std::string::npos) << notes;
  EXPECT_EQ(notes.find("Mac"), std::string::npos) << notes;
  companion.signal(SIGTERM);
  EXPECT_EQ(companion.wait(10s), 0);
}


// However the companion ends with a question open, the question ends with
// it and no answer is sent; the next start asks once, and that answer
// reaches the hub.
TEST_F(PromptsEndToEnd, QuestionsEndWithTheCompanionAndTheNextStartAsksOnce) {
  // While "hang" exists the dialog waits as a person away from the screen
  // would; it keeps its pid (exec), as the real dialog is one process.
  const std::string pids = root.file("dialog.pids"), hang = root.file("hang");
  mvtest::writeScript(fakes + "/zenity",
                      "printf '%s\\n' \"$*\" >> " + root.file("zenity.calls") + "\n" + "if [ -e " + hang +
                          " ]; then echo $$ >> " + pids + "; exec /bin/sleep 300; fi\n" + "exit 0\n");
  mvtest::writeText(hang, "");
  Process hub(kBin + "/mirravel-devhub", {"serve", "--state", state}, env());
  ASSERT_TRUE(hub.waitForLine("devhub ready", 10s));
  ctl({"browser-add", "r1", "Firefox", "4821", "fp"});

  auto dialogPids = [&] {
    std::vector<pid_t> out;
    std::ifstream in(pids);
    for (long pid; in >> pid;) out.push_back(static_cast<pid_t>(pid));
    return out;
  };
  const std::pair<int, const char*> endings[] = {
      {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}, {SIGKILL, "SIGKILL"}};
  size_t asked = 0;
  for (const auto& [sig, name] : endings) {
    SCOPED_TRACE(name);
    Process companion(kBin + "/mirravel-desktop", {"--background"}, env());
    ASSERT_TRUE(mvtest::eventually([&] { return dialogPids().size() == asked + 1; }, 30s)) << "no question came";
    const pid_t dialog = dialogPids().back();
    ++asked;
    companion.signal(sig);
    ASSERT_TRUE(companion.wait(10s).has_value()) << "the companion did not end";
    EXPECT_TRUE(mvtest::eventually([&] { return mvtest::processEnded(dialog); }, 5s)) << "the question outlived the companion";
    ::kill(dialog, SIGKILL);
    EXPECT_EQ(decisions(), std::vector<std::string>{}) << "an ended question was taken for an answer";
  }

  ::unlink(hang.c_str());
  Process companion(kBin + "/mirravel-desktop", {"--background"}, env());
  ASSERT_TRUE(mvtest::eventually([&] { return decisions().size() == 1; }, 30s));
  // Two more polls: the answered request is not asked again.
  const size_t polls = requests("ak.pending");
  ASSERT_TRUE(mvtest::eventually([&] { return requests("ak.pending") >= polls + 2; }, 30s));
  EXPECT_EQ(decisions(), std::vector<std::string>{"ak.decide {\"approve\":true,\"reqId\":\"r1\"}"});
  std::string calls = mvtest::readText(root.file("zenity.calls"));
  size_t questions = 0;
  for (size_t at = calls.find("--question"); at != std::string::npos; at = calls.find("--question", at + 1)) ++questions;
  EXPECT_EQ(questions, asked + 1) << calls;  // once per start
  companion.signal(SIGTERM);
  EXPECT_EQ(companion.wait(10s), 0);
}

}  // namespace

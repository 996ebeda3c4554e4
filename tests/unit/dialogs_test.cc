// Dialog and notification command lines, and how their tools' answers are
// read, against fake tools that record their arguments.
#include "prompts/dialogs.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <optional>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "support/preconditions.h"
#include "support/temp_dir.h"

namespace {

using mvtest::fileExists;
using mvtest::readText;
using mvtest::TempDir;
using mvtest::writeScript;
using mvtest::writeText;
using Args = std::vector<std::string>;

// Texts that must reach the person as written and change nothing else.
const std::string kHostile = "say \"hi\" \\ 'x' $(rm -rf ~) `id` ; end run\n<b>bold</b> &amp; --help -e";

// The items count from 1 after the script: message, title, no label, yes label, default label. The
// no label is named twice, as a button and as the cancel button, so it must be the same item both
// times.
const char* kAskLine =
    "set r to display dialog (item 1 of argv) with title (item 2 of argv) buttons {(item 3 of argv), "
    "(item 4 of argv)} default button (item 5 of argv) cancel button (item 3 of argv) with icon caution";

TEST(OsascriptCommands, AskInformNotify) {
  // With a timeout of 0 the line has no "giving up" clause, yet the "0" is still passed as item 6.
  // The default button, item 5, is the yes label here.
  EXPECT_EQ(mv::osascriptAskArgs("T", "M", "Yes", "No", false, 0),
            (Args{"-e", "on run argv", "-e", "activate", "-e", kAskLine, "-e", "if gave up of r then return \"\"",
                  "-e", "return button returned of r", "-e", "end run", "M", "T", "No", "Yes", "Yes", "0"}));
  // The true flag makes the no label item 5, so Return answers no. A timeout above 0 adds the
  // clause that reads item 6.
  EXPECT_EQ(mv::osascriptAskArgs("T", "M", "Yes", "No", true, 30),
            (Args{"-e", "on run argv", "-e", "activate", "-e",
                  std::string(kAskLine) + " giving up after (item 6 of argv as integer)", "-e",
                  "if gave up of r then return \"\"", "-e", "return button returned of r", "-e", "end run", "M", "T",
                  "No", "Yes", "No", "30"}));
  EXPECT_EQ(mv::osascriptInformArgs("T", "M"),
            (Args{"-e", "on run argv", "-e", "activate", "-e",
                  "display dialog (item 1 of argv) with title (item 2 of argv) buttons {\"OK\"} default button "
                  "\"OK\" with icon note",
                  "-e", "end run", "M", "T"}));
  EXPECT_EQ(mv::osascriptNotifyArgs("T", "M"),
            (Args{"-e", "on run argv", "-e", "display notification (item 1 of argv) with title (item 2 of argv)",
                  "-e", "end run", "M", "T"}));
  // Caller texts only ever stand as arguments after the script.
  Args hostile = mv::osascriptAskArgs(kHostile, kHostile, kHostile, kHostile, false, 5);
  // The script is six lines, each behind its own "-e", so entries 0 to 11 are script and the
  // caller's texts start at 12.
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(hostile[i].find("rm -rf"), std::string::npos);
  // Message, title, no, yes and the default, which repeats yes: five copies, then the timeout.
  EXPECT_EQ(Args(hostile.begin() + 12, hostile.end()), (Args{kHostile, kHostile, kHostile, kHostile, kHostile, "5"}));
}

TEST(ZenityCommands, LocaleBecomesUtf8OnlyWhereItIsNot) {
  struct Case {
    const char *lcAll, *lcCtype, *lang;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {.lcAll = nullptr, .lcCtype = nullptr, .lang = nullptr, .want = "C.UTF-8"},
      {.lcAll = nullptr, .lcCtype = nullptr, .lang = "C", .want = "C.UTF-8"},
      {.lcAll = nullptr, .lcCtype = nullptr, .lang = "POSIX", .want = "C.UTF-8"},
      {.lcAll = nullptr, .lcCtype = nullptr, .lang = "de_DE.ISO-8859-1", .want = "C.UTF-8"},
      {.lcAll = nullptr, .lcCtype = nullptr, .lang = "en_US.UTF-8", .want = std::nullopt},
      {.lcAll = nullptr, .lcCtype = nullptr, .lang = "de_DE.utf8", .want = std::nullopt},
      {.lcAll = nullptr, .lcCtype = nullptr, .lang = "sr_RS.UTF-8@latin", .want = std::nullopt},
      {.lcAll = "C", .lcCtype = nullptr, .lang = "en_US.UTF-8", .want = "C.UTF-8"},  // LC_ALL wins over the rest
      {.lcAll = "", .lcCtype = "C", .lang = "en_US.UTF-8", .want = "C.UTF-8"},  // an empty one counts as unset
      {.lcAll = nullptr, .lcCtype = "en_GB.UTF-8", .lang = "C", .want = std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mv::zenityLocale(c.lcAll, c.lcCtype, c.lang), c.want)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcCtype ? c.lcCtype : "-") << " " << (c.lang ? c.lang : "-");
  }
}

TEST(ZenityCommands, AskInformNotify) {
  EXPECT_EQ(mv::zenityAskArgs("T", "M", "Yes", "No", false, 0),
            (Args{"--question", "--no-markup", "--icon-name=dialog-warning", "--title=T", "--text=M",
                  "--ok-label=Yes", "--cancel-label=No"}));
  EXPECT_EQ(mv::zenityAskArgs("T", "M", "Yes", "No", true, 30),
            (Args{"--question", "--no-markup", "--icon-name=dialog-warning", "--title=T", "--text=M",
                  "--ok-label=Yes", "--cancel-label=No", "--default-cancel", "--timeout=30"}));
  EXPECT_EQ(mv::zenityInformArgs("T", "M"),
            (Args{"--info", "--no-markup", "--title=T", "--text=M", "--ok-label=OK"}));
  EXPECT_EQ(mv::notifySendArgs("-T", "a <b> & c"),
            (Args{"--app-name=Mirravel", "--icon=com.mirravel.Desktop", "--hint=string:desktop-entry:com.mirravel.Desktop",
                  "--", "-T", "a &lt;b&gt; &amp; c"}));
  EXPECT_EQ(mv::notifySendArgs("T", "M", false), (Args{"--app-name=Mirravel", "--icon=com.mirravel.Desktop", "--", "T", "M"}));
}

// GNOME Shell drops a notification that names its application once
// notify-send has left the bus: there the icon goes alone.
TEST(ZenityCommands, NotificationsNameTheirEntryExceptUnderGnomeShell) {
  struct Row {
    const char* desktops;
    bool named;
  };
  const Row rows[] = {
      {nullptr, true},       {"", true},           {"KDE", true},         {"X-Cinnamon", true},
      {"XFCE", true},        {"GNOME", false},     {"ubuntu:GNOME", false}, {"GNOME-Flashback:GNOME", false},
      {"GNOME-Classic:GNOME", false}, {"MATE:GNOMEISH", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.desktops ? row.desktops : "(unset)");
    EXPECT_EQ(mv::notificationsNameEntry(row.desktops), row.named);
  }
}

// Fake tools in a folder of their own: each records its arguments, NUL
// separated, and answers with what the test put in reply and status.
class FakeTools : public ::testing::Test {
 protected:
  TempDir dir;
  // Read when the fixture is built, before SetUp replaces PATH, so that TearDown can put it back.
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";

  void SetUp() override {
    for (const char* tool : {"osascript", "zenity", "notify-send"}) {
      // NUL ends each argument because the texts hold line breaks themselves. cat needs its full
      // path, as PATH will hold nothing but the fakes. Without a reply file the tool prints
      // nothing, and without a status file it exits 0.
      writeScript(dir.file(tool), "printf '%s\\0' \"$@\" > \"" + dir.path() + "/" + tool +
                                      ".args\"\n/bin/cat \"" + dir.path() + "/reply\" 2>/dev/null\nexit $(/bin/cat \"" +
                                      dir.path() + "/status\" 2>/dev/null || echo 0)\n");
    }
    // Only the fakes: a real dialog would wait for a person.
    ::setenv("PATH", dir.path().c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", oldPath.c_str(), 1); }

  // One reply and one status serve all three fakes, so this must be called before the tool that is
  // to read them starts.
  void answer(const std::string& reply, int status) {
    writeText(dir.file("reply"), reply);
    writeText(dir.file("status"), std::to_string(status));
  }

  // Each run overwrites the tool's record, so this gives the arguments of its latest call.
  Args argsOf(const std::string& tool) {
    std::string raw = readText(dir.file(tool + ".args"));
    Args args;
    // Every argument ends in a NUL, so "a\0\0" reads back as "a" and an empty argument. A call
    // without arguments also reads as one empty argument, since printf then still prints its
    // format once.
    for (size_t start = 0, end; (end = raw.find('\0', start)) != std::string::npos; start = end + 1)
      args.push_back(raw.substr(start, end - start));
    return args;
  }
};

TEST_F(FakeTools, OsascriptAnswerIsTheTrimmedYesLabel) {
  mv::OsascriptDialogs dialogs(dir.file("osascript"));
  struct Case {
    const char* reply;
    int status;
    const char* yes;
    bool expected;
  };
  const Case cases[] = {
      {.reply = "Approve\n", .status = 0, .yes = "Approve", .expected = true},
      {.reply = "  Approve\t\n", .status = 0, .yes = "Approve", .expected = true},
      {.reply = "\n", .status = 0, .yes = "Approve", .expected = false},  // gave up
      {.reply = "Not me\n", .status = 0, .yes = "Approve", .expected = false},
      {.reply = "", .status = 1, .yes = "Approve", .expected = false},  // cancel button or Escape
      {.reply = "Approve\n", .status = 0, .yes = " Approve",
       .expected = false},  // a label with a space never matches
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    answer(c.reply, c.status);
    EXPECT_EQ(dialogs.ask("T", "M", c.yes, "Not me", false, 0), c.expected);
  }
  answer("Approve\n", 0);
  EXPECT_TRUE(dialogs.ask(kHostile, kHostile + "2", "Approve", kHostile + "3", false, 0));
  EXPECT_EQ(argsOf("osascript"), mv::osascriptAskArgs(kHostile, kHostile + "2", "Approve", kHostile + "3", false, 0));
  EXPECT_FALSE(mv::OsascriptDialogs(dir.file("missing")).ask("T", "M", "Yes", "No", false, 0));
}

TEST_F(FakeTools, ZenityYesIsExitZeroOnly) {
  mv::ZenityDialogs dialogs;
  // The reply stays empty throughout: for zenity the exit status alone carries the answer. 1
  // stands for cancel and 5 for a timeout, and neither may pass as a yes.
  for (auto [status, expected] : {std::pair{0, true}, {1, false}, {5, false}, {255, false}}) {
    SCOPED_TRACE(status);
    answer("", status);
    EXPECT_EQ(dialogs.ask(kHostile, kHostile + "2", kHostile + "3", kHostile + "4", true, 20), expected);
  }
  EXPECT_EQ(argsOf("zenity"), mv::zenityAskArgs(kHostile, kHostile + "2", kHostile + "3", kHostile + "4", true, 20));
  answer("", 0);
  dialogs.inform(kHostile, "M");
  EXPECT_EQ(argsOf("zenity"), mv::zenityInformArgs(kHostile, "M"));

  // No zenity at all: the question counts as no.
  ::unlink(dir.file("zenity").c_str());
  // PATH holds the fakes' folder alone, so removing this file leaves no other zenity to be found.
  EXPECT_FALSE(dialogs.ask("T", "M", "Yes", "No", false, 0));
}

// A question held past its give-up time (its tool stopped, as SIGSTOP
// does, or hung) is ended at the give-up time and the margin, and counts as
// no answer; one without a give-up waits for the person however long.
TEST_F(FakeTools, QuestionsEndAtTheirGiveUpTimeAndMargin) {
  using std::chrono::seconds;
  const std::string pidFile = dir.file("dialog.pid");
  mv::ZenityDialogs linux(true, seconds(1));
  mv::OsascriptDialogs mac(dir.file("osascript"), seconds(1));
  struct Case {
    const char* face;
    mv::Dialogs* dialogs;
    const char* tool;
  };
  const Case cases[] = {{"zenity", &linux, "zenity"}, {"osascript", &mac, "osascript"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.face);
    ::unlink(pidFile.c_str());
    writeScript(dir.file(c.tool), "echo $$ > " + pidFile + "\nkill -STOP $$\necho Yes\nexit 0\n");
    auto answered = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = answered->get_future();
    std::thread asking([&, answered] { answered->set_value(c.dialogs->ask("T", "M", "Yes", "No", false, 1)); });
    // Give-up 1 s and margin 1 s: ended after about 2 s.
    bool ended = answer.wait_for(seconds(10)) == std::future_status::ready;
    pid_t dialog = static_cast<pid_t>(std::atol(readText(pidFile).c_str()));
    if (!ended && dialog > 0) ::kill(dialog, SIGKILL);  // lets the asking thread go
    asking.join();
    ASSERT_TRUE(ended) << "the stopped dialog was waited on past its deadline";
    EXPECT_FALSE(answer.get());
    ASSERT_GT(dialog, 0);
    EXPECT_NE(::kill(dialog, 0), 0) << "the stopped dialog is still there";
  }
  // Without a give-up no deadline applies: an answer after 2.5 s still counts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.face);
    writeScript(dir.file(c.tool), "/bin/sleep 2.5\necho Yes\nexit 0\n");
    EXPECT_TRUE(c.dialogs->ask("T", "M", "Yes", "No", false, 0));
  }
}

// Children of this process, ended-but-unreaped ones included.
bool hasChild() {
  DIR* proc = ::opendir("/proc");
  bool found = false;
  // A folder that did not open gives nullptr here, which ends the loop with false.
  while (dirent* e = proc ? ::readdir(proc) : nullptr) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    // Entries that are not processes have no stat file, and a process may end between the listing
    // and the read; both are passed over.
    if (!std::getline(stat, line)) continue;
    // The command name stands in parentheses and may hold blanks or a ")" itself, so the fields
    // are counted from the last one: "12 (a) b) S 7" leaves " S 7", state S and parent 7.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == ::getpid()) found = true;
  }
  if (proc) ::closedir(proc);
  return found;
}

TEST_F(FakeTools, NotificationsAreStartedAndReaped) {
  answer("", 0);
  mv::ZenityDialogs linux;
  mv::OsascriptDialogs mac(dir.file("osascript"));
  for (int i = 0; i < 5; ++i) {
    linux.notify(kHostile, kHostile);
    mac.notify("T", "M");
  }
  // Every child ends and is reaped: none is left, not even as a zombie.
  bool reaped = false;
  for (int i = 0; i < 500 && !reaped; ++i) {
    reaped = !hasChild();
    if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(reaped);
  EXPECT_EQ(argsOf("osascript"), mv::osascriptNotifyArgs("T", "M"));
  EXPECT_EQ(argsOf("notify-send"), mv::notifySendArgs(kHostile, kHostile));
  // The server is told the icon by name and the desktop entry it belongs to.
  Args sent = argsOf("notify-send");
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(Args(sent.begin(), sent.begin() + 3),
            (Args{"--app-name=Mirravel", "--icon=com.mirravel.Desktop", "--hint=string:desktop-entry:com.mirravel.Desktop"}));
}

// The real zenity reads every text as a value, whatever it looks like: a
// title of "--version" would otherwise print the version and exit 0, a yes.
TEST(RealZenity, OptionLookingTextsStayTexts) {
  if (!std::getenv("DISPLAY") || !fileExists("/usr/bin/zenity")) SKIP_OR_FAIL_UNDER_CI("needs a display and zenity");
  mv::ZenityDialogs dialogs;
  // The timeout of one second closes the dialog without a person, and running out of time must be
  // a no.
  EXPECT_FALSE(dialogs.ask("--version", "--help", "--version", "--about", false, 1));
}

}  // namespace

#include "prompts/dialogs.h"

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "base/appid.h"
#include "base/html.h"
#include "base/process.h"
#include "base/uri.h"

namespace mv {

namespace {

// Starts a child that nobody waits for in the caller, and reaps it on a
// thread of its own so that ended children do not pile up. Openers and
// notifications hand over to the person's programs, which outlive us.
void startAndReap(const std::string& path, const std::vector<std::string>& args) {
  auto pid = startTool(path, args, -1, Lifetime::Own);
  if (!pid) return;
  std::thread([child = pid.value()] { waitTool(child); }).detach();
}

void startFromPath(const std::string& tool, const std::vector<std::string>& args) {
  if (auto path = findOnPath(tool)) startAndReap(*path, args);
}

// When a dialog that gives up after giveUpSeconds is ended by us at the
// latest; never for one without a give-up, which waits for the person.
std::chrono::steady_clock::time_point dialogDeadline(int giveUpSeconds, std::chrono::seconds margin) {
  if (giveUpSeconds <= 0) return std::chrono::steady_clock::time_point::max();
  return std::chrono::steady_clock::now() + std::chrono::seconds(giveUpSeconds) + margin;
}

// Runs zenity and waits for it until deadline; an error when it did not end
// with status 0 by then.
MaybeError runZenity(const std::string& zenity, const std::vector<std::string>& args,
                     std::chrono::steady_clock::time_point deadline) {
  std::optional<std::string> locale =
      zenityLocale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
  auto pid = locale ? startTool(zenity, args, -1, environmentWith("LC_ALL", *locale)) : startTool(zenity, args, -1);
  if (!pid) return pid.error();
  return waitTool(pid.value(), deadline);
}

}  // namespace

std::vector<std::string> osascriptAskArgs(const std::string& title, const std::string& message,
                                          const std::string& yesLabel, const std::string& noLabel,
                                          bool noIsDefault, int giveUpSeconds) {
  std::string dialogLine =
      "set r to display dialog (item 1 of argv) with title (item 2 of argv) buttons {(item 3 of argv), "
      "(item 4 of argv)} default button (item 5 of argv) cancel button (item 3 of argv) with icon caution";
  if (giveUpSeconds > 0) dialogLine += " giving up after (item 6 of argv as integer)";
  return {"-e", "on run argv",
          "-e", "activate",
          "-e", dialogLine,
          "-e", "if gave up of r then return \"\"",
          "-e", "return button returned of r",
          "-e", "end run",
          message, title, noLabel, yesLabel, noIsDefault ? noLabel : yesLabel, std::to_string(giveUpSeconds)};
}

std::vector<std::string> osascriptInformArgs(const std::string& title, const std::string& message) {
  return {"-e", "on run argv",
          "-e", "activate",
          "-e", "display dialog (item 1 of argv) with title (item 2 of argv) buttons {\"OK\"} default button \"OK\" "
                "with icon note",
          "-e", "end run",
          message, title};
}

std::vector<std::string> osascriptNotifyArgs(const std::string& title, const std::string& message) {
  return {"-e", "on run argv",
          "-e", "display notification (item 1 of argv) with title (item 2 of argv)",
          "-e", "end run",
          message, title};
}

bool OsascriptDialogs::ask(const std::string& title, const std::string& message, const std::string& yesLabel,
                           const std::string& noLabel, bool noIsDefault, int giveUpSeconds) {
  std::vector<std::string> args = osascriptAskArgs(title, message, yesLabel, noLabel, noIsDefault, giveUpSeconds);
  // The cancel button and Escape end osascript with a failure.
  if (giveUpSeconds <= 0) {
    RunResult run = runTool(osascript_, args, Output::Collect);
    return !run.error && trimSpace(run.output) == yesLabel;
  }
  auto limit = std::chrono::seconds(giveUpSeconds) + margin_;
  auto answer = runToolLimited(osascript_, args, limit, kMaxAnswer);
  return answer && trimSpace(answer.value()) == yesLabel;
}

void OsascriptDialogs::inform(const std::string& title, const std::string& message) {
  runTool(osascript_, osascriptInformArgs(title, message), Output::Discard);
}

void OsascriptDialogs::notify(const std::string& title, const std::string& message) {
  startAndReap(osascript_, osascriptNotifyArgs(title, message));
}

// Values go in the "--name=value" form: a text that starts with a dash then
// stays a value whatever the option parser's rules for the next argument.
std::vector<std::string> zenityAskArgs(const std::string& title, const std::string& message,
                                       const std::string& yesLabel, const std::string& noLabel,
                                       bool noIsDefault, int giveUpSeconds) {
  std::vector<std::string> args = {"--question",         "--no-markup",          "--icon-name=dialog-warning",
                                   "--title=" + title,   "--text=" + message,    "--ok-label=" + yesLabel,
                                   "--cancel-label=" + noLabel};
  if (noIsDefault) args.push_back("--default-cancel");
  if (giveUpSeconds > 0) args.push_back("--timeout=" + std::to_string(giveUpSeconds));
  return args;
}

std::vector<std::string> zenityInformArgs(const std::string& title, const std::string& message) {
  return {"--info", "--no-markup", "--title=" + title, "--text=" + message, "--ok-label=OK"};
}

std::optional<std::string> zenityLocale(const char* lcAll, const char* lcCtype, const char* lang) {
  // The first of these that is set and not empty decides the character set.
  std::string locale = "C";
  for (const char* value : {lcAll, lcCtype, lang}) {
    if (value && *value) {
      locale = value;
      break;
    }
  }
  std::string folded = toLower(locale);
  std::erase(folded, '-');  // "UTF-8" and "utf8" name the same set
  if (folded.find(".utf8") != std::string::npos) return std::nullopt;
  return "C.UTF-8";
}

std::vector<std::string> notifySendArgs(const std::string& title, const std::string& message, bool nameEntry) {
  // A server that reads markup in the body would take some of it as
  // markup: escaped, the body shows as written.
  // The icon by name and the desktop entry as a hint: servers differ in
  // which of the two they look at.
  std::vector<std::string> args = {"--app-name=Mirravel", std::string("--icon=") + kAppId};
  if (nameEntry) args.push_back(std::string("--hint=string:desktop-entry:") + kAppId);
  for (std::string arg : {std::string("--"), title, escapeMarkup(message)}) args.push_back(std::move(arg));
  return args;
}

bool notificationsNameEntry(const char* currentDesktops) {
  std::string_view list = currentDesktops ? currentDesktops : "";
  while (!list.empty()) {
    size_t colon = list.find(':');
    if (list.substr(0, colon) == "GNOME") return false;
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return true;
}

bool ZenityDialogs::ask(const std::string& title, const std::string& message, const std::string& yesLabel,
                        const std::string& noLabel, bool noIsDefault, int giveUpSeconds) {
  auto zenity = findOnPath("zenity");
  if (!zenity) return false;
  // Exit status 0 is the yes button; 1 the no button or a closed window, 5 a give-up.
  return !runZenity(*zenity, zenityAskArgs(title, message, yesLabel, noLabel, noIsDefault, giveUpSeconds),
                    dialogDeadline(giveUpSeconds, margin_));
}

void ZenityDialogs::inform(const std::string& title, const std::string& message) {
  // A message has no give-up: it waits for the person.
  if (auto zenity = findOnPath("zenity")) {
    runZenity(*zenity, zenityInformArgs(title, message), std::chrono::steady_clock::time_point::max());
  }
}

void ZenityDialogs::notify(const std::string& title, const std::string& message) {
  startFromPath("notify-send", notifySendArgs(title, message, nameEntry_));
}

void MacOpener::open(const std::string& path) { startAndReap(tool_, {path}); }

void XdgOpener::open(const std::string& path) { startFromPath("xdg-open", {path}); }

}  // namespace mv

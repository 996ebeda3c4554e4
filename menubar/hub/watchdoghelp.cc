/*
 * Builds the help page for a hub that stays down and hands it to the opener. showHubHelp joins the
 * parts: hubLogHelp makes the log command, hubHelpPage puts it and the caller's restart command
 * into numbered steps, and writePage stores the result. Commands are kept as plain shell text
 * until the page escapes them.
 */
#include "hub/watchdoghelp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/errors.h"
#include "base/html.h"
#include "hub/service.h"

namespace mv {

namespace {

constexpr char kTitle[] = "Mirravel hub isn't running";

struct HelpStep {
  const char* text;
  std::string command;  // empty: none
};

// Replaces the whole file and returns nullopt on success, otherwise an error naming the step that
// failed.
MaybeError writePage(const std::string& path, const std::string& page) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Error{"open " + path + ": " + std::strerror(errno)};
  // A file made earlier with other bits keeps them unless set again.
  ::fchmod(fd, 0644);
  ssize_t n = ::write(fd, page.data(), page.size());
  // Saved before close, which may set errno itself; closing first releases the descriptor on the
  // failure path too.
  int writeErr = errno;
  bool closed = ::close(fd) == 0;
  if (n != static_cast<ssize_t>(page.size())) return Error{"write " + path + ": " + std::strerror(writeErr)};
  if (!closed) return Error{"close " + path + ": " + std::strerror(errno)};
  return std::nullopt;
}

}  // namespace

// The $(id -u) stays literal here, for the reader's own shell to expand.
std::string launchdRestartHelp() { return std::string("launchctl kickstart -k gui/$(id -u)/") + kHubLabel; }

std::string systemdRestartHelp() { return std::string("systemctl --user restart ") + kHubLabel + ".service"; }

// The page writes its quotes by number, as its golden copies hold them; a
// browser reads both forms alike.
std::string htmlEscape(std::string_view s) { return escapeMarkup(s, Quotes::Numbered); }

namespace {

// A path as the person would type it: the home as ~, and single quotes
// around the rest when the shell would read anything in it.
std::string typedPath(const std::string& home, const std::string& path) {
  std::string prefix;
  std::string rest = path;
  // The slash test keeps home /home/u from matching /home/u2/x, and the size test keeps that index
  // inside path. An empty home shortens nothing.
  if (!home.empty() && path.size() > home.size() && path.compare(0, home.size(), home) == 0 &&
      path[home.size()] == '/') {
    prefix = "~/";
    rest = path.substr(home.size() + 1);
  }
  bool plain = !rest.empty() && rest.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                       "0123456789/._-+") == std::string::npos;
  if (plain) return prefix + rest;
  // The ~/ stays outside the quotes because a shell doesn't expand a quoted tilde: with home
  // /home/u, "/home/u/a b/hub.log" becomes ~/'a b/hub.log'.
  std::string quoted = "'";
  // A quote can't be escaped inside single quotes, so each one closes the string, adds \' and
  // reopens it: it's becomes 'it'\''s'.
  for (char c : rest) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return prefix + quoted + "'";
}

}  // namespace

std::string hubLogHelp(const Folders& folders) {
  return "tail -n 50 " + typedPath(folders.home, joinPath(folders.log, "hub.log"));
}

std::string hubHelpPage(const FaceTexts& texts, const std::string& restartCommand, const std::string& logCommand) {
  // Array order is the order shown in the numbered list. A step with an empty command gets no pre
  // block.
  const HelpStep steps[] = {
      {texts.helpRestartStep, ""},
      {texts.helpLogsStep, logCommand},
      {texts.helpStartStep, restartCommand},
      {"Check that the disk is not full (a full disk is the usual cause):", "df -h /"},
      {"Still nothing: install the newest Mirravel from your account's Devices page over the old one. Your "
       "account and chats are not lost.",
       ""},
  };
  std::string page = "<!doctype html><meta charset=utf-8><title>" + htmlEscape(kTitle) + "</title>";
  page +=
      "<style>body{font:16px/1.5 -apple-system,system-ui,sans-serif;max-width:42rem;margin:2rem auto;"
      "padding:0 1rem;color:#222}pre{background:#f3f3f3;padding:.6rem .8rem;border-radius:6px;"
      "overflow-x:auto}li{margin:.8rem 0}</style>";
  page += "<h1>" + htmlEscape(kTitle) + "</h1>";
  page +=
      "<p>The Mirravel hub is the part that runs your AI agents on this computer. Mirravel tried to restart it 5 "
      "times and it did not come back. Until it runs, your other devices can't reach this computer. Mirravel "
      "will not try again by itself.</p>";
  page += "<p>Try these in order:</p><ol>";
  for (const HelpStep& s : steps) {
    // Text and command are both escaped here, so steps must hold plain text; markup in them would
    // show up literally.
    page += "<li>" + htmlEscape(s.text);
    if (!s.command.empty()) page += "<pre>" + htmlEscape(s.command) + "</pre>";
    page += "</li>";
  }
  page +=
      "</ol><p>When the hub is running again, Mirravel notices by itself and this notice goes away. If it still "
      "doesn't start, send the last log lines to Mirravel support.</p>";
  return page;
}

void showHubHelp(const Folders& folders, Logger& log, Opener& opener, const FaceTexts& texts,
                 const std::string& restartCommand) {
  std::string path = joinPath(folders.support, "hub-not-running.html");
  // When writing fails, the error is logged and nothing is opened, so the browser never gets a
  // page that was cut short.
  if (MaybeError err = writePage(path, hubHelpPage(texts, restartCommand, hubLogHelp(folders)))) {
    log.logf("hub watchdog: help page: %v", {err});
    return;
  }
  opener.open(path);
}

}  // namespace mv

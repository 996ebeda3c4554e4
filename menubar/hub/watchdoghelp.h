// The page offered when the watchdog gives up: what the hub is and what to
// try, in order, as one self-contained HTML document.
#pragma once

#include <string>
#include <string_view>

#include "faces/dialogs.h"
#include "faces/facetexts.h"
#include "base/folders.h"
#include "base/log.h"

namespace mv {

// The terminal command that restarts the hub, as the page shows it.
std::string launchdRestartHelp();  // launchctl kickstart in the GUI domain
std::string systemdRestartHelp();  // systemctl --user restart of the hub's unit

// The terminal command that shows the hub's last log lines, which it
// writes beside the companion's log.
std::string hubLogHelp(const Folders& folders);

// escapeMarkup with the quotes by number (base/html).
std::string htmlEscape(std::string_view s);

// restartCommand is the step that starts the hub from a terminal,
// logCommand the one that shows its log.
std::string hubHelpPage(const FaceTexts& texts, const std::string& restartCommand, const std::string& logCommand);

// Writes the page to supportDir/"hub-not-running.html" (mode 0644) and opens it.
void showHubHelp(const Folders& folders, Logger& log, Opener& opener, const FaceTexts& texts,
                 const std::string& restartCommand);

}  // namespace mv

// What the person reads, as each platform's face says it: a Mac speaks of
// "this Mac" and the menu bar, Linux of "this computer" and the system
// tray. One table per face, chosen once at start (app/platform) with the
// other faces; the native side is told the face and reads the same table.
// Values sent to the hub and log lines are not here: they stay the same on
// every face. The voice key's texts have a table of their own
// (voicekey/voicetexts).
#pragma once

#include <array>
#include <string_view>

namespace mv {

enum class Face { Mac, Linux };

// Texts with %s take their arguments in the order their comment gives.
struct FaceTexts {
  // The status menu.
  const char* ownItem;           // the own link request's item before it has a code
  const char* ownTooltip;
  const char* connectorTooltip;
  const char* loginTooltip;      // "Start when I log in"
  const char* linkItem;          // "Open Mirravel" while this computer is not linked
  const char* ownCodeItem;       // %s: the code
  const char* ownGrantedItem;    // %s: the code
  const char* ownDeclinedItem;   // %s: where it was declined

  // This computer's own link request: notifications and dialogs.
  const char* confirmTitle;
  const char* acceptedNote;      // %s: the browser, %s: the code
  const char* declinedNote;      // %s: where
  const char* confirmMessage;    // %s: the code, %s: the browser, %s: the code
  const char* declinedMessage;   // %s: where
  const char* linkingTitle;
  const char* linkingMessage;    // %s: the code

  // Connector requests: what the tool would do, and the "always" question.
  const char* writeFile;
  const char* runCommand;
  const char* askAgent;
  const char* otherTool;         // %s: the tool's name
  const char* alwaysQuestion;    // %s: the client, %s: the short phrase

  // An answer that did not reach the hub; the request's menu item asks again.
  const char* answerLostNote;    // %s: what the answer was about

  // Pairing in the window.
  const char* linkStartFailed;   // title
  const char* linkFailed;        // title
  const char* linkEnded;
  const char* linkTimedOut;

  // The note shown once when the window's Quit hid it.
  const char* keepsRunningTitle;
  const char* keepsRunningMessage;

  // The hub's help page.
  const char* helpRestartStep;
  const char* helpLogsStep;      // followed by the command that shows the log
  const char* helpStartStep;     // followed by the command that starts the hub

  // The native side: the window menu's Quit, the unreachable page.
  const char* quitTooltip;
  const char* unreachableHint;
};

inline constexpr FaceTexts kMacTexts{
    .ownItem = "Confirm on this Mac…",
    .ownTooltip = "This Mac asked your other browsers for your account key",
    .connectorTooltip = "An AI website wants to use this Mac through your Mirravel connector",
    .loginTooltip = "Show Mirravel in the menu bar when you log in",
    .linkItem = "Link this Mac to your account…",
    .ownCodeItem = "Linking this Mac: code %s — accept it in Mirravel on your other browser",
    .ownGrantedItem = "Confirm on this Mac: code %s…",
    .ownDeclinedItem = "Linking this Mac was declined on “%s”",

    .confirmTitle = "Mirravel — confirm on this Mac",
    .acceptedNote = "“%s” accepted this Mac. Confirm it here if it showed the code %s (click the Mirravel "
                    "menu-bar icon if the question isn't on screen).",
    .declinedNote = "Linking this Mac was declined on “%s”.",
    .confirmMessage = "Confirm on this Mac: code %s\n\n“%s” accepted this Mac into your Mirravel account. This Mac "
                      "then gets your account key, and every browser you sign in to can use it.\n\nChoose “Yes, "
                      "that was me” only if you did that just now and it showed the same code:\n\n        "
                      "%s\n\nOtherwise choose No.",
    .declinedMessage = "Linking this Mac to your Mirravel account was declined on “%s”.\n\nYour other browsers "
                       "can't use this Mac until it has your account key. To ask again, open Mirravel in the "
                       "browser that paired this Mac, or restart the hub.",
    .linkingTitle = "Mirravel — linking this Mac",
    .linkingMessage = "This Mac asked your other browsers for your account key.\n\nOpen Mirravel on one that "
                      "already uses your devices: an orange bar says this Mac wants to link. Accept it there if "
                      "it shows the code\n\n        %s\n\nthen confirm it here.",

    .writeFile = "change a file on this Mac",
    .runCommand = "run this command on this Mac",
    .askAgent = "give a task to one of your agents on this Mac",
    .otherTool = "use this Mac (%s)",
    .alwaysQuestion = "Always let %s %s on this Mac without asking?\n\nAlways = for this connector from now on "
                      "(undo it in Mirravel → Devices → Connector activity)",

    .answerLostNote = "Your answer about %s did not arrive at the Mirravel hub. While the request waits, click the "
                      "Mirravel menu-bar icon and choose it there to answer again.",

    .linkStartFailed = "Mirravel could not start linking this Mac",
    .linkFailed = "Mirravel could not link this Mac",
    .linkEnded = "Check that this Mac is online, then choose “Link this Mac to your account…” again.",
    .linkTimedOut = "The pairing page did not come in time. Check that this Mac is online and try again.",

    .keepsRunningTitle = "Mirravel keeps running in the menu bar",
    .keepsRunningMessage = "So your devices can still reach this Mac. To close the menu-bar icon too, choose Close "
                           "Mirravel Desktop in its menu: the hub keeps running either way.",

    .helpRestartStep = "Click the Mirravel icon in the menu bar and choose “Restart the hub”.",
    .helpLogsStep = "Still not running: choose “Show logs” and open hub.log. The last lines usually say why. Or in "
                    "Terminal:",
    .helpStartStep = "Start it from Terminal:",

    .quitTooltip = "Closes the window — Mirravel keeps running in the menu bar, so your devices can reach this Mac",
    .unreachableHint = "Check this Mac’s internet connection.",
};

inline constexpr FaceTexts kLinuxTexts{
    .ownItem = "Confirm on this computer…",
    .ownTooltip = "This computer asked your other browsers for your account key",
    .connectorTooltip = "An AI website wants to use this computer through your Mirravel connector",
    .loginTooltip = "Show Mirravel in the system tray when you log in",
    .linkItem = "Link this computer to your account…",
    .ownCodeItem = "Linking this computer: code %s — accept it in Mirravel on your other browser",
    .ownGrantedItem = "Confirm on this computer: code %s…",
    .ownDeclinedItem = "Linking this computer was declined on “%s”",

    .confirmTitle = "Mirravel — confirm on this computer",
    .acceptedNote = "“%s” accepted this computer. Confirm it here if it showed the code %s (click the Mirravel "
                    "icon in the system tray if the question isn't on screen).",
    .declinedNote = "Linking this computer was declined on “%s”.",
    .confirmMessage = "Confirm on this computer: code %s\n\n“%s” accepted this computer into your Mirravel "
                      "account. This computer then gets your account key, and every browser you sign in to can use "
                      "it.\n\nChoose “Yes, that was me” only if you did that just now and it showed the same "
                      "code:\n\n        %s\n\nOtherwise choose No.",
    .declinedMessage = "Linking this computer to your Mirravel account was declined on “%s”.\n\nYour other "
                       "browsers can't use this computer until it has your account key. To ask again, open "
                       "Mirravel in the browser that paired this computer, or restart the hub.",
    .linkingTitle = "Mirravel — linking this computer",
    .linkingMessage = "This computer asked your other browsers for your account key.\n\nOpen Mirravel on one that "
                      "already uses your devices: an orange bar says this computer wants to link. Accept it there "
                      "if it shows the code\n\n        %s\n\nthen confirm it here.",

    .writeFile = "change a file on this computer",
    .runCommand = "run this command on this computer",
    .askAgent = "give a task to one of your agents on this computer",
    .otherTool = "use this computer (%s)",
    .alwaysQuestion = "Always let %s %s on this computer without asking?\n\nAlways = for this connector from now on "
                      "(undo it in Mirravel → Devices → Connector activity)",

    .answerLostNote = "Your answer about %s did not arrive at the Mirravel hub. While the request waits, click the "
                      "Mirravel icon in the system tray and choose it there to answer again.",

    .linkStartFailed = "Mirravel could not start linking this computer",
    .linkFailed = "Mirravel could not link this computer",
    .linkEnded = "Check that this computer is online, then choose “Link this computer to your account…” again.",
    .linkTimedOut = "The pairing page did not come in time. Check that this computer is online and try again.",

    .keepsRunningTitle = "Mirravel keeps running in the system tray",
    .keepsRunningMessage = "So your devices can still reach this computer. To close its icon in the system tray "
                           "too, choose Close Mirravel Desktop in its menu: the hub keeps running either way.",

    .helpRestartStep = "Click the Mirravel icon in the system tray and choose “Restart the hub”.",
    .helpLogsStep = "Still not running: choose “Show logs” and open hub.log. The last lines usually say why. Or in "
                    "a terminal:",
    .helpStartStep = "Start it from a terminal:",

    .quitTooltip = "Closes the window — Mirravel keeps running in the system tray, so your devices can reach this "
                   "computer",
    .unreachableHint = "Check this computer’s internet connection.",
};

constexpr const FaceTexts& faceTexts(Face face) { return face == Face::Mac ? kMacTexts : kLinuxTexts; }

// Every text of a table, for the tests that read them all. The size check
// fails the build when a text is added here but not listed below.
inline constexpr std::size_t kFaceTextCount = 32;
static_assert(sizeof(FaceTexts) == kFaceTextCount * sizeof(const char*));
constexpr std::array<std::string_view, kFaceTextCount> everyText(const FaceTexts& t) {
  return {t.ownItem,          t.ownTooltip,        t.connectorTooltip, t.loginTooltip,      t.linkItem,
          t.ownCodeItem,      t.ownGrantedItem,    t.ownDeclinedItem,  t.confirmTitle,      t.acceptedNote,
          t.declinedNote,     t.confirmMessage,    t.declinedMessage,  t.linkingTitle,      t.linkingMessage,
          t.writeFile,        t.runCommand,        t.askAgent,         t.otherTool,         t.alwaysQuestion,
          t.answerLostNote,
          t.linkStartFailed,  t.linkFailed,        t.linkEnded,        t.linkTimedOut,      t.keepsRunningTitle,
          t.keepsRunningMessage, t.helpRestartStep, t.helpLogsStep,    t.helpStartStep,     t.quitTooltip,
          t.unreachableHint};
}

}  // namespace mv

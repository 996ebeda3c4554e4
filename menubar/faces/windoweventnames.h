// The names of the window's events, which the native side sends through
// sendWindowEvent (mvGoEvent across the module's edge) and the logic
// handles in console/windowevents: one spelling for both sides, so a
// misspelt name fails to compile. Standard library only.
#pragma once

namespace mv::windowevent {

// A main window was made and starts loading its page; the detail is its address.
inline constexpr char kCreated[] = "created";
// Made for a page call while the window stays hidden.
inline constexpr char kCreatedHidden[] = "created-hidden";
// The window came on screen; the detail is the address it shows.
inline constexpr char kShown[] = "shown";
// A page arrived (failed loads are "load-failed").
inline constexpr char kLoaded[] = "loaded";
inline constexpr char kLoadFailed[] = "load-failed";
// The page's content process ended; the view loads the page again.
inline constexpr char kCrashed[] = "crashed";
// A popup came on screen.
inline constexpr char kPopup[] = "popup";
// The result of an eval, or "error: …".
inline constexpr char kEval[] = "eval";
// Quit hid the console; the status item stays.
inline constexpr char kQuitHid[] = "quit-hid";
// The application hooks are in place; the detail names the window class.
inline constexpr char kHooks[] = "hooks";
// An address handed to the system's opener.
inline constexpr char kExternal[] = "external";
// A mirravel: link to open in the console.
inline constexpr char kDeepLink[] = "deeplink";
// The page asked for a notification: title, a newline, the body.
inline constexpr char kNotify[] = "notify";
// Opens and notifications beyond the burst limit were dropped.
inline constexpr char kPageBurst[] = "page-burst";
// A window, a hand-over or a download that needs the person's click had none.
inline constexpr char kNoClick[] = "no-click";
// Camera or microphone granted or refused, with the asking origin.
inline constexpr char kMedia[] = "media";
// What the capture warm-up found.
inline constexpr char kCaptureWarm[] = "capture-warm";
inline constexpr char kDownloaded[] = "downloaded";
inline constexpr char kDownloadFailed[] = "download-failed";
// An engine file was open to others and is now private.
inline constexpr char kNarrowed[] = "narrowed";
// The pages run without the sandbox; the detail says why.
inline constexpr char kSandboxOff[] = "sandbox-off";
// Start-up waited on the desktop's accessibility bus.
inline constexpr char kWaited[] = "waited";
// Wake recovery: woke, the server does not answer yet, it answers.
inline constexpr char kWake[] = "wake";
inline constexpr char kWakeWait[] = "wake-wait";
inline constexpr char kWakeReload[] = "wake-reload";
// The reopen request's name: the logic handles it (the window shown
// again), though the native side sends it nowhere today.
inline constexpr char kReopen[] = "reopen";

}  // namespace mv::windowevent

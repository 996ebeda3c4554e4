// What the window and the page guard (in the engine's page process) say to
// each other. Plain names, so both sides spell them alike.
#pragma once

namespace mv::native::guardwire {

// Window to guard at process start: (console origin, id of the main
// window's page), as "(st)".
constexpr char kInitType[] = "(st)";

// Guard to window: a bridge message, (posting document's origin, body JSON).
constexpr char kBridgeMessage[] = "mirravelDesktop";
// Guard to window: a frame not on the console's origin asked for the camera
// or the microphone and was refused, (document's origin).
constexpr char kMediaRefused[] = "media-refused";
// Guard to window: the main window's page was about to send a document
// request to another origin and did not, (address, the address of the
// request its redirect chain started from; the address itself when none).
constexpr char kForeignAddress[] = "foreign-address";
constexpr char kForeignAddressType[] = "(ss)";

// Guard to window: a popup's main frame shows a new document, (its origin,
// "null" when it has none of its own), for the title of a document whose
// address does not say (about:blank takes its opener's).
constexpr char kPopupOrigin[] = "popup-origin";

// Guard to window: a document on the console's origin begins (true) or
// ends (false) a call of window.open, (b). A window asked for between the
// two is the console's own, click or none.
constexpr char kOwnOpen[] = "own-open";

// Guard to window: a document on the console's origin in the main window's
// page has microphone tracks live again (true) or none left (false), with
// (document's origin, whether it is the page's main frame, live). The
// engine tells of the end seconds late; this word may only hasten it.
constexpr char kCaptureLive[] = "capture-live";
constexpr char kCaptureLiveType[] = "(sbb)";

// Guard to window: a document not on the console's origin is about to raise
// an alert, confirm or prompt, (document's origin), so the panel can say
// whose it is.
constexpr char kPanelOrigin[] = "panel-origin";

// The address a held-back first request is turned into: a scheme nothing
// handles, so the load fails at once with the page left as it was.
constexpr char kHeldBackAddress[] = "mirravel-held-back:";

}  // namespace mv::native::guardwire

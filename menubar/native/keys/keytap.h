// The global key source: sees every key press, release and modifier change
// in every application and hands each to the logic's callback, in the Mac
// key codes, kinds and flag bits the hold logic speaks.
//
// On X11 it reads raw key events over a connection of its own, on a thread
// of its own. The X server cannot drop an event after the fact, so the
// combination to swallow is grabbed up front (mvKeysGrab): its press never
// reaches the focused application.
#pragma once

#include <cstdint>

#include "faces/keyseam.h"
#include "native/native_side.h"

extern "C" {

// Returns whether to drop the event. Runs on the key source's thread; must
// return quickly.
using MvGoKeyFn = mv::GoKeyFn;

// Sets the callback; before it is set, events are only passed on.
void mvSetGoKey(MvGoKeyFn callback);

// Whether the companion may watch the keyboard. X11 asks no permission, so
// this is true; prompt has nothing to show.
bool mvKeysTrusted(bool prompt);

// Run (now or already), NotTrusted, or Refused: the display refused (no X
// server, no XInput 2.1, or a Wayland session, where the X server sees only
// some applications' keys).
mv::KeySourceState mvKeysStart(void);

// Opens the desktop's keyboard settings; returns at once.
void mvOpenAccessibilitySettings(void);

// Linux does not nap applications: the state is kept, with nothing to hold.
void mvStayAwake(bool on);
bool mvStayingAwake(void);

// The combination to swallow, as a Mac key code and flag bits; code
// kNoKey swallows nothing. Returns at once; applied on the key
// source's thread.
void mvKeysGrab(uint32_t code, uint64_t flags);

}  // extern "C"

namespace mv::native {
// The X server's keyboard as the module offers it.
NativeKeys x11Keys();

// A Wayland session: the X server (XWayland) sees only some applications'
// keys there, so the desktop's global shortcuts are the key source.
bool waylandSession();

// Counts the grab changes the key source has applied, so that a caller can
// wait until a mvKeysGrab has taken effect.
uint64_t keyGrabsApplied();
}  // namespace mv::native

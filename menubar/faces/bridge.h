/* The bridge between the logic and the native window side, in C terms so
   that it crosses the module boundary unchanged. The native side fills the
   table; the logic reaches it only through the mv* functions of
   windowbridge.h, and the native side reaches the logic only through the
   event callback it is given. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

extern "C" {

/* Called by the native side on the main thread with two NUL-terminated
   UTF-8 texts; returns at once. */
typedef void (*MvGoEventFn)(const char* name, const char* detail);

/* Texts are copied before a function returns. Posting functions run their
   work on the main thread in call order and return at once; windowVisible
   waits for the main thread's answer, and so does windowExists while work
   posted before it has not run yet (else it answers at once). */
struct MvWindowBridge {
  /* 0 while this platform has no console window: the console then opens
     in the web browser. */
  int hasWindow;
  void (*showWindow)(const char* url, const char* origin, const char* version, bool devtools);
  void (*ensureWindow)(const char* url, const char* origin, const char* version);
  void (*openURL)(const char* url, const char* origin, const char* version);
  void (*runInWindow)(const char* script);
  void (*evalInWindow)(const char* script);
  bool (*windowExists)(void);
  bool (*windowVisible)(void);
  void (*hideWindow)(void);
  void (*terminate)(void);
  /* Stored on the calling thread, under a lock of the native side. */
  void (*setLoopback)(int32_t port, const char* hash);
  /* Installs the quit rules on the main thread; event "hooks". */
  void (*installAppHooks)(void);
  /* A link of our scheme given to this program: event "deeplink" on the
     main thread, unless it is empty. */
  void (*handleURL)(const char* link);
  /* A hold of the voice key began (1) or ended (0); posted before the
     hold's page call, so the page can record while the window is hidden. */
  void (*voiceHold)(int down);
};
}

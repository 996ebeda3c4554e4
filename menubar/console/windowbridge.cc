/*
 * Carries calls from the logic to the native window side and events back. Calls go through the
 * table in installed: bridge() holds every caller until installWindowBridge has run, and a null
 * table then makes a call do nothing or take a built-in answer. Events enter through mvGoEvent,
 * which waits for startWindowEvents and then handles each one on its own thread, counted in
 * pending. Both start-up functions must therefore run, or callers wait without end.
 */
#include "console/windowbridge.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "faces/windoweventnames.h"

namespace mv {

namespace {

std::atomic<const MvWindowBridge*> installed{nullptr};
// Window requests may come (over the local socket) before the native side
// is loaded; they wait for it rather than taking the windowless path.
std::mutex installMu;
std::condition_variable installedCv;
bool decided = false;  // guarded by installMu

std::mutex pendingMu;
std::condition_variable pendingDone;
int pending = 0;  // events being handled; guarded by pendingMu

std::mutex startMu;
std::condition_variable started;
std::function<void(const std::string&, const std::string&)> eventHandler;  // guarded by startMu until set

// The separate flag is needed because the pointer is null both before the choice and after a
// choice of no native side.
const MvWindowBridge* bridge() {
  std::unique_lock<std::mutex> lock(installMu);
  installedCv.wait(lock, [] { return decided; });
  return installed.load(std::memory_order_acquire);
}

}  // namespace

void installWindowBridge(const MvWindowBridge* b) {
  std::lock_guard<std::mutex> lock(installMu);
  installed.store(b, std::memory_order_release);
  decided = true;
  installedCv.notify_all();
}

bool windowAvailable() {
  const MvWindowBridge* b = bridge();
  // A table can be installed and still say it has no window, so both are tested.
  return b && b->hasWindow;
}

// The view need not end in a NUL, so one byte more is allocated: "abc" takes four. A NUL inside
// the text would end it early for the C side.
CStr cstr(std::string_view text) {
  CStr s{std::make_unique<char[]>(text.size() + 1)};
  std::memcpy(s.bytes.get(), text.data(), text.size());
  s.bytes[text.size()] = '\0';
  return s;
}

void startWindowEvents(std::function<void(const std::string&, const std::string&)> handler) {
  std::lock_guard<std::mutex> lock(startMu);
  eventHandler = std::move(handler);
  started.notify_all();
}

// Counts only events whose mvGoEvent got past its wait for the handler.
void waitForWindowEvents() {
  std::unique_lock<std::mutex> lock(pendingMu);
  pendingDone.wait(lock, [] { return pending == 0; });
}

}  // namespace mv

using mv::bridge;

extern "C" {

void mvShowWindow(const char* url, const char* origin, const char* version, bool devtools) {
  if (auto* b = bridge()) b->showWindow(url, origin, version, devtools);
}
void mvEnsureWindow(const char* url, const char* origin, const char* version) {
  if (auto* b = bridge()) b->ensureWindow(url, origin, version);
}
void mvOpenURL(const char* url, const char* origin, const char* version) {
  if (auto* b = bridge()) b->openURL(url, origin, version);
}
void mvVoiceHold(bool down) {
  if (auto* b = bridge()) b->voiceHold(down ? 1 : 0);
}
void mvRunInWindow(const char* script) {
  if (auto* b = bridge()) b->runInWindow(script);
}
void mvEvalInWindow(const char* script) {
  if (auto* b = bridge()) {
    b->evalInWindow(script);
  } else {
    // A script's result comes back as an event, so the error takes the same way and whoever waits
    // for the result gets an answer.
    mvGoEvent(mv::windowevent::kEval, "error: no window");
  }
}
bool mvWindowExists(void) {
  auto* b = bridge();
  return b && b->windowExists();
}
bool mvWindowVisible(void) {
  auto* b = bridge();
  return b && b->windowVisible();
}
void mvHideWindow(void) {
  if (auto* b = bridge()) b->hideWindow();
}
void mvTerminate(void) {
  if (auto* b = bridge()) {
    b->terminate();
  } else {
    // Without a native side the main thread waits for this signal to end.
    ::kill(::getpid(), SIGTERM);
  }
}
void mvSetLoopback(int32_t port, const char* hash) {
  if (auto* b = bridge()) b->setLoopback(port, hash);
}
void mvInstallAppHooks(void) {
  if (auto* b = bridge()) b->installAppHooks();
}
void mvHandleURL(const char* link) {
  if (auto* b = bridge()) {
    b->handleURL(link);
  } else if (link && *link) {
    mvGoEvent(mv::windowevent::kDeepLink, link);
  }
}

void mvGoEvent(const char* name, const char* detail) {
  std::function<void(const std::string&, const std::string&)> handler;
  {
    std::unique_lock<std::mutex> lock(mv::startMu);
    mv::started.wait(lock, [] { return static_cast<bool>(mv::eventHandler); });
    // Copied under the lock and called after its release, so a slow handler does not hold up other
    // events.
    handler = mv::eventHandler;
  }
  {
    std::lock_guard<std::mutex> lock(mv::pendingMu);
    // Counted before the thread starts; otherwise waitForWindowEvents could see zero while this
    // event is still on its way.
    ++mv::pending;
  }
  // The texts are copied because the caller's buffers need not outlive this call; null becomes
  // empty. With a thread for each event, two events may be handled at once or out of order.
  std::thread([handler = std::move(handler), n = std::string(name ? name : ""), d = std::string(detail ? detail : "")] {
    handler(n, d);
    std::lock_guard<std::mutex> lock(mv::pendingMu);
    if (--mv::pending == 0) mv::pendingDone.notify_all();
  }).detach();
}
}

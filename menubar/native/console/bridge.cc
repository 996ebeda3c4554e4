/*
 * Fills a table of plain functions through which other threads drive the one WindowSide. Window
 * commands copy their texts and are queued to the main thread; questions are answered there or,
 * for windowExists with nothing queued, on the spot. Events go the other way, through
 * sendWindowEvent to the stored function. makeWindowBridge must come first, since the commands use
 * side unchecked.
 */
#include <atomic>
#include <functional>
#include <mutex>

#include "faces/windoweventnames.h"
#include "native/mainqueue.h"
#include "native/console/windowside.h"

namespace mv::native {

namespace {

WindowSide* side = nullptr;  // set once before the main loop runs
std::atomic<MvGoEventFn> goEvent{nullptr};

std::mutex loopbackMu;  // another thread may set the values while a window is built
LoopbackValues loopback;  // guarded by loopbackMu

// Bridge work posted and not yet run. While there is none, the side's own
// answer to windowExists already holds everything asked before it.
std::atomic<int> queued{0};

// Work is counted before it is posted and uncounted only after it ran, so a caller's own pending
// command keeps queued above 0. The release pairs with the acquire in windowExists: whoever reads
// the resulting 0 also sees what the work wrote.
void post(std::function<void()> work) {
  queued.fetch_add(1, std::memory_order_relaxed);
  postToMain([work = std::move(work)] {
    work();
    queued.fetch_sub(1, std::memory_order_release);
  });
}

std::string copy(const char* text) { return text ? std::string(text) : std::string(); }

void showWindow(const char* url, const char* origin, const char* version, bool devtools) {
  post([u = copy(url), o = copy(origin), v = copy(version), devtools] { side->showWindow(u, o, v, devtools); });
}
void ensureWindow(const char* url, const char* origin, const char* version) {
  post([u = copy(url), o = copy(origin), v = copy(version)] { side->ensureWindow(u, o, v); });
}
void openURL(const char* url, const char* origin, const char* version) {
  post([u = copy(url), o = copy(origin), v = copy(version)] { side->openURL(u, o, v); });
}
void runInWindow(const char* script) {
  post([s = copy(script)] { side->runInWindow(s); });
}
void evalInWindow(const char* script) {
  post([s = copy(script)] { side->evalInWindow(s); });
}
bool windowExists() {
  // A caller that has just posted showWindow finds queued at 1 or more and asks on the main
  // thread, not from a stale answer.
  if (queued.load(std::memory_order_acquire) == 0 || onMainThread()) return side->windowExists();
  bool answer = false;
  runOnMainAndWait([&] { answer = side->windowExists(); });
  return answer;
}
bool windowVisible() {
  if (onMainThread()) return side->windowVisible();
  bool answer = false;
  runOnMainAndWait([&] { answer = side->windowVisible(); });
  return answer;
}
void hideWindow() {
  post([] { side->hideWindow(); });
}
void terminate() {
  post([] { side->terminate(); });
}
void setLoopback(int32_t port, const char* hash) {
  // Set at once, not posted; a null hash is kept as no value, distinct from an empty text.
  std::lock_guard<std::mutex> lock(loopbackMu);
  loopback.port = port;
  loopback.hash = hash ? std::optional<std::string>(hash) : std::nullopt;
}

void installAppHooks() {
  post([] { side->installAppHooks(); });
}
void handleURL(const char* link) {
  post([l = copy(link)] {
    if (!l.empty()) sendWindowEvent(windowevent::kDeepLink, l);
  });
}

void voiceHold(int down) {
  post([down] { side->voiceHold(down != 0); });
}

}  // namespace

const MvWindowBridge* makeWindowBridge(WindowSide& s, bool hasWindow, MvGoEventFn fn) {
  static MvWindowBridge table;
  side = &s;
  goEvent.store(fn);
  // Filled by position: hideWindow and terminate share a type, so swapping them would still
  // compile.
  table = MvWindowBridge{hasWindow ? 1 : 0, showWindow,    ensureWindow, openURL,     runInWindow,
                         evalInWindow,      windowExists,  windowVisible, hideWindow, terminate,
                         setLoopback,       installAppHooks, handleURL,   voiceHold};
  return &table;
}

void sendWindowEvent(const std::string& name, const std::string& detail) {
  // Until makeWindowBridge has stored a function, events are dropped.
  if (MvGoEventFn fn = goEvent.load()) fn(name.c_str(), detail.c_str());
}

LoopbackValues loopbackValues() {
  std::lock_guard<std::mutex> lock(loopbackMu);
  return loopback;
}

}  // namespace mv::native

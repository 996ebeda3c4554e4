/*
 * Carries key events to the console page and keeps the watched key in step with the hub. mvGoKey
 * passes an event to the one Hold under holdLock, and a resulting start or stop goes through
 * voiceKey into a queue that a single worker thread empties into the page. VoiceWatcher polls the
 * hub, gives a changed key to the same Hold and to the key source, and queues the page's
 * configuration behind any earlier calls. Key events wait until startVoiceKeys has stored the
 * page.
 */
#include "voicekey/voicekeys.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "base/rawjson.h"
#include "voicekey/trigger.h"
#include "base/pace.h"

namespace mv {

namespace {

// lock order: holdLock alone; never held across a page call or a hub request.
std::mutex holdLock;
voicekey::Hold voiceHold;

std::mutex startMu;
std::condition_variable started;
bool logicStarted = false;  // guarded by startMu
VoicePage voicePage;        // written once before logicStarted

// The reverse of ModsOf: a key with Ctrl and Shift gives kFlagControl | kFlagShift.
uint64_t flagsOf(const voicekey::Key& key) {
  return (key.Ctrl ? kFlagControl : 0) | (key.Alt ? kFlagOption : 0) | (key.Shift ? kFlagShift : 0) |
         (key.Meta ? kFlagCommand : 0);
}

// Once one caller has seen the start, later events pass on the atomic alone, without the mutex.
// The acquire and release pair makes the stored voicePage visible to them too.
void waitForStart() {
  static std::atomic<bool> ready{false};
  if (ready.load(std::memory_order_acquire)) return;
  std::unique_lock<std::mutex> lock(startMu);
  started.wait(lock, [] { return logicStarted; });
  ready.store(true, std::memory_order_release);
}

// Page calls run on a thread of their own, one after another in the order
// they were asked for, so that a quick tap's "up" never overtakes its "down".
class PageCalls {
 public:
  // hold: the key's down or up this call carries, none for the config.
  void push(std::string script, std::optional<bool> hold = std::nullopt) {
    std::lock_guard<std::mutex> lock(mu_);
    // The worker starts with the first call. It needs mu_ before it can look at the queue, so it
    // waits until this push has finished.
    if (!worker_.joinable()) worker_ = std::thread([this] { drain(); });
    queue_.push_back({hold, std::move(script)});
    ready_.notify_one();
  }

 private:
  [[noreturn]] void drain() {
    for (;;) {
      Call call;
      {
        std::unique_lock<std::mutex> lock(mu_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        // Taken out under the lock but run after it is released, so a slow page never blocks push,
        // and with it the key event that led there.
        call = std::move(queue_.front());
        queue_.pop_front();
      }
      if (call.hold && voicePage.hold) voicePage.hold(*call.hold);
      if (voicePage.inPage) voicePage.inPage(call.script);
    }
  }

  std::mutex mu_;
  std::condition_variable ready_;
  struct Call {
    std::optional<bool> hold;
    std::string script;
  };
  std::deque<Call> queue_;
  std::thread worker_;
};

PageCalls& pageCalls() {
  static auto* calls = new PageCalls;  // lives as long as the process and its thread
  return *calls;
}

std::string keyScript(std::string_view state) {
  // The check in front makes the script do nothing on a page that has not defined mvDesktopVoice.
  return "window.mvDesktopVoice && window.mvDesktopVoice.key('" + std::string(state) + "')";
}

}  // namespace

void startVoiceKeys(VoicePage page) {
  std::lock_guard<std::mutex> lock(startMu);
  voicePage = std::move(page);
  // Set under startMu, so a waiter cannot miss the notification between its check and its sleep.
  logicStarted = true;
  started.notify_all();
}

void voiceKey(std::string_view state) { pageCalls().push(keyScript(state), state == "down"); }

// Replays the watched key as an event with exactly its own modifiers, so Hold sees the full
// combination. Code and flags are copied and the lock released first, because mvGoKey takes
// holdLock itself.
void voiceFromCommand(bool down) {
  uint32_t code = 0;
  uint64_t flags = 0;
  {
    std::lock_guard<std::mutex> lock(holdLock);
    if (!voiceHold.key()) return;
    code = voiceHold.code();
    flags = flagsOf(*voiceHold.key());
  }
  mvGoKey(code, down ? KeyKind::Down : KeyKind::Up, false, flags);
}

// f must not call mvGoKey, voiceFromCommand or this function: the mutex is not recursive.
void withVoiceHold(const std::function<void(voicekey::Hold&)>& f) {
  std::lock_guard<std::mutex> lock(holdLock);
  f(voiceHold);
}

void VoiceWatcher::poll(std::chrono::steady_clock::time_point now) {
  if (std::optional<Settings> settings = read()) apply(*settings, now);
}

std::optional<VoiceWatcher::Settings> VoiceWatcher::read() const {
  if (!hub_.paired() || !channel_.hubAlive()) return std::nullopt;
  auto answer = channel_.controlRequest("voice.desktop", std::nullopt, Seconds(5));
  if (!answer) return std::nullopt;
  // A null answer decodes as an object without members.
  auto members = answer.value() == "null" ? Result<std::map<std::string, std::string_view>>(
                                                std::map<std::string, std::string_view>{})
                                          : rawMembers(answer.value());
  if (!members) return std::nullopt;
  // Gives the member's raw JSON text, so a member set to null arrives as "null" and not as "". It
  // is copied because the map holds only views.
  auto member = [&](const char* name) {
    auto it = members.value().find(name);
    return it == members.value().end() ? std::string() : std::string(it->second);
  };
  return Settings{answer.value(), member("key"), member("wake")};
}

void VoiceWatcher::apply(const Settings& settings, std::chrono::steady_clock::time_point now) {
  std::optional<voicekey::Key> key = voicekey::Parse(settings.key);
  uint32_t code = 0;
  KeyStep step = key ? KeyStep::Started : KeyStep::None;
  if (key) {
    auto [found, known] = voicekey::Code(key->Code);
    code = found;
    if (!known) {
      // An unknown name is treated as no key from here on, so nothing is watched; only step
      // remembers why, for the report.
      key.reset();
      code = 0;
      step = KeyStep::NoSuchKey;
    }
  }
  handOver(key, code, settings.key);

  KeySourceState started = KeySourceState::Run;
  if (key) {
    started = keys_.start();
    // Prompt, settings and notification come once per watcher; later polls still report the
    // missing permission but do not disturb the person again.
    if (started == KeySourceState::NotTrusted && !prompted_) {
      keys_.trusted(true);
      keys_.openSettings();
      page_.notify(texts_.permissionTitle, texts_.permissionMessage);
      prompted_ = true;
    }
  }
  VoiceReport r = voiceReport(step, started, texts_);

  bool awake = key.has_value() || (!settings.wake.empty() && settings.wake != "null");
  keys_.stayAwake(awake);
  // inPage may create the window, so with no key, no wake setting and no window the page is left
  // alone.
  if (awake || page_.windowExists()) {
    pageCalls().push("window.mvDesktopVoice && window.mvDesktopVoice.config(" + settings.answer + ")");
  }
  report(r, now);
}

// The combination goes to the key source before it is asked to run: the
// desktop's shortcuts are bound for one key.
void VoiceWatcher::handOver(const std::optional<voicekey::Key>& key, uint32_t code, const std::string& rawKey) {
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(holdLock);
    if (!voiceHold.Same(key)) {
      changed = true;
      // A key changed in mid-hold would never deliver its release, so the page gets its "up" here.
      // voiceKey only queues, which makes it fit to call under holdLock.
      if (voiceHold.Set(key, key ? code : 0)) voiceKey("up");
      log_.logf("voice: the global key is %s", {rawKey});
    }
  }
  if (changed && keys_.grab) {
    if (key) {
      keys_.grab(code, flagsOf(*key), voicekey::DesktopTrigger(*key));
    } else {
      keys_.grab(kNoKey, 0, "");
    }
  }
}

void VoiceWatcher::report(const VoiceReport& r, std::chrono::steady_clock::time_point now) {
  // A changed detail is news too: the same state can have several causes.
  if (r.state != lastState_ || r.detail != lastDetail_ || !lastReport_ ||
      now - *lastReport_ > std::chrono::seconds(60)) {
    channel_.controlRequest("voice.report",
                            nlohmann::json{{"app", "menubar"}, {"state", r.state}, {"detail", r.detail}}, Seconds(5));
    lastState_ = r.state;
    lastDetail_ = r.detail;
    lastReport_ = now;
  }
}

void VoiceWatcher::run() {
  for (;;) {
    pacedSleep(std::chrono::seconds(3));
    poll(std::chrono::steady_clock::now());
  }
}

}  // namespace mv

// Runs for each event of the key source and returns whether to swallow it. It blocks until
// startVoiceKeys has been called.
extern "C" bool mvGoKey(uint32_t code, mv::KeyKind kind, bool, uint64_t flags) {
  using namespace mv;
  waitForStart();
  voicekey::Mods mods = voicekey::ModsOf(flags);
  std::string_view name;
  bool down = kind == KeyKind::Down;
  if (kind == KeyKind::Modifiers) {
    name = voicekey::Modifier(code);
    // A modifier event does not say whether the key went down, so the flag bit decides: code 56
    // with the shift bit set is a press, without it a release. A code that Modifier does not name
    // counts as up.
    down = (name == "ctrl" && mods.ctrl) || (name == "alt" && mods.alt) || (name == "shift" && mods.shift) ||
           (name == "meta" && mods.meta);
  }
  voicekey::KeyResult result;
  {
    std::lock_guard<std::mutex> lock(holdLock);
    result = voiceHold.OnKey(code, down, name, mods.ctrl, mods.alt, mods.shift, mods.meta);
  }
  // Queued after holdLock is released; the page call itself happens later on the worker thread.
  if (result.action == voicekey::kStart) voiceKey("down");
  if (result.action == voicekey::kStop) voiceKey("up");
  return result.swallow;
}

// The hold-to-talk key in the logic: the key source's callback, the page
// calls it leads to, and the watcher that follows the hub's voice settings.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "hub/control.h"
#include "hub/hubstate.h"
#include "base/log.h"
#include "faces/keyseam.h"
#include "voicekey/hold.h"
#include "voicekey/voicereport.h"
#include "voicekey/voicetexts.h"

namespace mv {

// The native key source's operations (the bridge functions).
struct KeyBridge {
  std::function<bool(bool prompt)> trusted;
  std::function<KeySourceState()> start;
  std::function<void()> openSettings;
  std::function<void(bool on)> stayAwake;
  // Linux: the combination to watch and swallow, as a Mac key code, flag
  // bits and the desktop's shortcut text (CTRL+space); code kNoKey for
  // none. Called before start when the key changes.
  std::function<void(uint32_t code, uint64_t flags, const std::string& trigger)> grab;
};

// What the voice key needs of the console page and of the person.
struct VoicePage {
  std::function<void(const std::string& script)> inPage;  // creates the window hidden if needed
  std::function<bool()> windowExists;
  std::function<void(const std::string& title, const std::string& message)> notify;
  // Told before each hold's page call, in the same order; may be empty.
  std::function<void(bool down)> hold;
};

// Sets where key('down') and key('up') go, and lets mvGoKey's first call
// through: until then it waits, so no event meets a half-started logic.
void startVoiceKeys(VoicePage page);

// Queues the page script for "down" or "up"; returns at once.
void voiceKey(std::string_view state);

// A press (down) or release of the watched key from outside the key source,
// such as a compositor's key binding: the same hold rules apply.
void voiceFromCommand(bool down);

// Takes the hold lock and runs f with the process's one Hold.
void withVoiceHold(const std::function<void(voicekey::Hold&)>& f);

// Follows the hub's voice settings; one poll at a time, so a test can drive it.
class VoiceWatcher {
 public:
  VoiceWatcher(HubState& hub, const HubChannel& channel, Logger& log, KeyBridge keys, VoicePage page,
               const VoiceTexts& texts = macVoiceTexts())
      : hub_(hub), channel_(channel), log_(log), keys_(std::move(keys)), page_(std::move(page)), texts_(texts) {}

  // One poll, at time now: read, then apply.
  void poll(std::chrono::steady_clock::time_point now);
  // Polls every 3 s for ever.
  [[noreturn]] void run();

 private:
  // What "voice.desktop" answered: the answer whole, which the page takes
  // as it is, and the members the watcher reads ("" when absent).
  struct Settings {
    std::string answer, key, wake;
  };
  // Nothing when unpaired, when the hub is down or the answer is no object.
  std::optional<Settings> read() const;
  // Hands the key over, starts the key source, configures the page and
  // reports the outcome.
  void apply(const Settings& settings, std::chrono::steady_clock::time_point now);
  void handOver(const std::optional<voicekey::Key>& key, uint32_t code, const std::string& rawKey);
  // Sends the report when it is news or the last is a minute old.
  void report(const VoiceReport& r, std::chrono::steady_clock::time_point now);

  HubState& hub_;
  const HubChannel& channel_;
  Logger& log_;
  KeyBridge keys_;
  VoicePage page_;
  const VoiceTexts& texts_;
  bool prompted_ = false;
  std::string lastState_, lastDetail_;
  std::optional<std::chrono::steady_clock::time_point> lastReport_;
};

}  // namespace mv

extern "C" bool mvGoKey(uint32_t code, mv::KeyKind kind, bool autorepeat, uint64_t flags);

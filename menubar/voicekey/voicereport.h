// What the voice watcher reports to the hub ("voice.report") about the
// hold-to-talk key: a state and what the person reads about it.
#pragma once

#include <string>

#include "faces/keyseam.h"
#include "voicekey/voicetexts.h"

namespace mv {

// How far a poll got with the hub's key.
enum class KeyStep {
  None,       // the hub names no key, or none that reads as one
  NoSuchKey,  // the key's name is not in the key table
  Started,    // handed to the key source, which answered start
};

struct VoiceReport {
  std::string state;   // "off", "ok", "needs-permission" or "unavailable"
  std::string detail;  // from the texts; empty for "off" and "ok"
};

// started: the key source's answer to start, read only when step is Started.
VoiceReport voiceReport(KeyStep step, KeySourceState started, const VoiceTexts& texts);

}  // namespace mv

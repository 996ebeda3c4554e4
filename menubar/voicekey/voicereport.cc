#include "voicekey/voicereport.h"

#include "voicekey/voicekeys.h"

namespace mv {

VoiceReport voiceReport(KeyStep step, int32_t started, const VoiceTexts& texts) {
  if (step == KeyStep::None) return {"off", ""};
  if (step == KeyStep::NoSuchKey) return {"unavailable", texts.noSuchKey};
  switch (started) {
    case kKeysRun:
      return {"ok", ""};
    case kKeysNotTrusted:
      return {"needs-permission", texts.needsPermission};
    case kKeysWaiting:
      return {"needs-permission", texts.waiting};
    default:
      return {"unavailable", texts.refused};
  }
}

}  // namespace mv

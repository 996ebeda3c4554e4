// An answer the hub did not take: the person hears of it once, in a
// notification, since the request waits on and only its menu item asks again.
#pragma once

#include <string>

#include "base/format.h"
#include "faces/dialogs.h"
#include "faces/facetexts.h"

namespace mv {

inline constexpr char kAnswerLostTitle[] = "Mirravel — your answer did not arrive";

// about: what the answer was about, as "the new browser “Chrome”".
inline void tellAnswerLost(Dialogs& dialogs, const FaceTexts& texts, const std::string& about) {
  dialogs.notify(kAnswerLostTitle, format(texts.answerLostNote, {about}));
}

}  // namespace mv

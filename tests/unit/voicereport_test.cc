// The voice watcher's report for each way a poll can end with the key.
#include "voicekey/voicereport.h"

#include <gtest/gtest.h>

#include "voicekey/voicekeys.h"

namespace mv {
namespace {

// Texts that differ from each other, so a row shows which one was taken.
const VoiceTexts kTexts{.noSuchKey = "no such key",
                        .refused = "refused",
                        .needsPermission = "needs permission",
                        .waiting = "waiting",
                        .permissionTitle = "title",
                        .permissionMessage = "message"};

// Feeds voiceReport a step and the key source's answer and compares both parts of the report.
// Among the Started rows the answer alone decides: Run gives "ok", NotTrusted and Waiting give
// "needs-permission", and the others give "unavailable".
TEST(VoiceReport, EachStepAndAnswerHasItsStateAndDetail) {
  struct Row {
    const char* name;
    KeyStep step;
    KeySourceState started;
    const char* state;
    const char* detail;
  };
  // Rows that share a state are told apart by their detail: "no such key" and "refused" both come
  // with "unavailable". The last row casts 7, which stands for an answer outside the named ones;
  // it must end as a refusal and not as "ok".
  const Row rows[] = {
      {.name = "no key", .step = KeyStep::None, .started = KeySourceState::Run, .state = "off", .detail = ""},
      // The answer only counts for a key that was started.
      {.name = "no key, a refusal left over",
       .step = KeyStep::None,
       .started = KeySourceState::Refused,
       .state = "off",
       .detail = ""},
      {.name = "a key not in the table",
       .step = KeyStep::NoSuchKey,
       .started = KeySourceState::Run,
       .state = "unavailable",
       .detail = "no such key"},
      {.name = "running", .step = KeyStep::Started, .started = KeySourceState::Run, .state = "ok", .detail = ""},
      {.name = "not trusted",
       .step = KeyStep::Started,
       .started = KeySourceState::NotTrusted,
       .state = "needs-permission",
       .detail = "needs permission"},
      {.name = "the desktop still asks",
       .step = KeyStep::Started,
       .started = KeySourceState::Waiting,
       .state = "needs-permission",
       .detail = "waiting"},
      {.name = "refused",
       .step = KeyStep::Started,
       .started = KeySourceState::Refused,
       .state = "unavailable",
       .detail = "refused"},
      {.name = "an answer the key source does not name",
       .step = KeyStep::Started,
       .started = static_cast<KeySourceState>(7),
       .state = "unavailable",
       .detail = "refused"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // No row expects the permission title or message, so "title" or "message" as the detail would
    // show that the wrong text was taken.
    VoiceReport r = voiceReport(row.step, row.started, kTexts);
    EXPECT_EQ(r.state, row.state);
    EXPECT_EQ(r.detail, row.detail);
  }
}

}  // namespace
}  // namespace mv

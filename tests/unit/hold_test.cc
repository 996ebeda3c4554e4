#include "voicekey/hold.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "support/printers.h"

namespace mv::voicekey {
namespace {

// One event of a sequence and what OnKey must answer.
struct Step {
  const char* what;
  uint32_t code;
  bool down;
  const char* modifier;
  bool ctrl, alt, shift, meta;
  KeyResult want;
};

void play(Hold& hold, const std::vector<Step>& steps) {
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(hold.OnKey(s.code, s.down, s.modifier, s.ctrl, s.alt, s.shift, s.meta), s.want);
  }
}

constexpr uint32_t kSpace = 49, kF5 = 96, kKeyA = 0, kCtrl = 59, kShift = 56;

TEST(VoiceKeyHold, CtrlSpaceSequences) {
  Hold hold;
  EXPECT_EQ(hold.OnKey(kSpace, true, "", true, false, false, false), (KeyResult{false, kNothing}));  // nothing watched
  hold.Set(Key{"Space", true}, kSpace);
  play(hold, {
                 {.what = "space alone", .code = kSpace, .down = true, .modifier = "", .ctrl = false, .alt = false,
                  .shift = false, .meta = false, .want = {false, kNothing}},
                 {.what = "space with ctrl+shift", .code = kSpace, .down = true, .modifier = "", .ctrl = true,
                  .alt = false, .shift = true, .meta = false, .want = {false, kNothing}},
                 {.what = "space up, not held", .code = kSpace, .down = false, .modifier = "", .ctrl = false,
                  .alt = false, .shift = false, .meta = false, .want = {false, kNothing}},
                 {.what = "ctrl down", .code = kCtrl, .down = true, .modifier = "ctrl", .ctrl = true, .alt = false,
                  .shift = false, .meta = false, .want = {false, kNothing}},
                 {.what = "space down with ctrl", .code = kSpace, .down = true, .modifier = "", .ctrl = true,
                  .alt = false, .shift = false, .meta = false, .want = {true, kStart}},
                 {.what = "repeat", .code = kSpace, .down = true, .modifier = "", .ctrl = true, .alt = false,
                  .shift = false, .meta = false, .want = {true, kNothing}},
                 {.what = "repeat without ctrl", .code = kSpace, .down = true, .modifier = "", .ctrl = false,
                  .alt = false, .shift = false, .meta = false, .want = {true, kNothing}},
                 {.what = "another key down", .code = kKeyA, .down = true, .modifier = "", .ctrl = true,
                  .alt = false, .shift = false, .meta = false, .want = {false, kNothing}},
                 {.what = "another key up", .code = kKeyA, .down = false, .modifier = "", .ctrl = true,
                  .alt = false, .shift = false, .meta = false, .want = {false, kNothing}},
                 {.what = "shift pressed", .code = kShift, .down = true, .modifier = "shift", .ctrl = true,
                  .alt = false, .shift = true, .meta = false, .want = {false, kNothing}},
                 {.what = "shift released", .code = kShift, .down = false, .modifier = "shift", .ctrl = true,
                  .alt = false, .shift = false, .meta = false, .want = {false, kNothing}},
                 {.what = "space up", .code = kSpace, .down = false, .modifier = "", .ctrl = true, .alt = false,
                  .shift = false, .meta = false, .want = {true, kStop}},
                 {.what = "space down again", .code = kSpace, .down = true, .modifier = "", .ctrl = true,
                  .alt = false, .shift = false, .meta = false, .want = {true, kStart}},
                 {.what = "ctrl released first", .code = kCtrl, .down = false, .modifier = "ctrl", .ctrl = false,
                  .alt = false, .shift = false, .meta = false, .want = {false, kStop}},
                 {.what = "space up after", .code = kSpace, .down = false, .modifier = "", .ctrl = false,
                  .alt = false, .shift = false, .meta = false, .want = {false, kNothing}},
             });
  EXPECT_FALSE(hold.held());
}

TEST(VoiceKeyHold, F5WithoutModifiers) {
  Hold hold;
  hold.Set(Key{"F5"}, kF5);
  play(hold, {
                 {.what = "F5 with shift", .code = kF5, .down = true, .modifier = "", .ctrl = false, .alt = false,
                  .shift = true, .meta = false, .want = {false, kNothing}},
                 {.what = "F5 down", .code = kF5, .down = true, .modifier = "", .ctrl = false, .alt = false,
                  .shift = false, .meta = false, .want = {true, kStart}},
                 {.what = "shift pressed", .code = kShift, .down = true, .modifier = "shift", .ctrl = false,
                  .alt = false, .shift = true, .meta = false, .want = {false, kNothing}},
                 {.what = "shift released", .code = kShift, .down = false, .modifier = "shift", .ctrl = false,
                  .alt = false, .shift = false, .meta = false, .want = {false, kNothing}},
                 {.what = "another key released", .code = kKeyA, .down = false, .modifier = "", .ctrl = false,
                  .alt = false, .shift = false, .meta = false, .want = {false, kNothing}},
                 {.what = "F5 up", .code = kF5, .down = false, .modifier = "", .ctrl = false, .alt = false,
                  .shift = false, .meta = false, .want = {true, kStop}},
             });
}

TEST(VoiceKeyHold, SetAndSame) {
  Hold hold;
  EXPECT_TRUE(hold.Same(std::nullopt));
  EXPECT_FALSE(hold.Same(Key{"F5"}));
  EXPECT_FALSE(hold.Set(Key{"F5"}, kF5));
  EXPECT_FALSE(hold.Same(std::nullopt));
  EXPECT_TRUE(hold.Same(Key{"F5"}));
  EXPECT_FALSE(hold.Same(Key{"F5", true}));
  EXPECT_FALSE(hold.Same(Key{"F6"}));
  hold.OnKey(kF5, true, "", false, false, false, false);
  ASSERT_TRUE(hold.held());
  EXPECT_TRUE(hold.Set(Key{"Space", true}, kSpace));  // was held
  EXPECT_FALSE(hold.held());
  EXPECT_EQ(hold.OnKey(kF5, false, "", false, false, false, false), (KeyResult{false, kNothing}));
  EXPECT_FALSE(hold.Set(std::nullopt, 0));
  EXPECT_TRUE(hold.Same(std::nullopt));
}

}  // namespace
}  // namespace mv::voicekey

#include "voicekey/trigger.h"

#include <gtest/gtest.h>

#include <string>

namespace mv::voicekey {
namespace {

// The desktop's shortcut text (XDG shortcut format) of a key.
TEST(VoiceKeyTrigger, KeysAsDesktopShortcuts) {
  struct Case {
    Key key;
    const char* want;
  };
  const Case cases[] = {
      {.key = {"Space", true}, .want = "CTRL+space"},
      {.key = {"KeyM", true, true, true, true}, .want = "CTRL+ALT+SHIFT+LOGO+m"},
      {.key = {"F5"}, .want = "F5"},
      {.key = {"F20", false, false, false, true}, .want = "LOGO+F20"},
      {.key = {"Digit7", false, true}, .want = "ALT+7"},
      {.key = {"Numpad4"}, .want = "KP_4"},
      {.key = {"NumpadEnter"}, .want = "KP_Enter"},
      {.key = {"Backquote", true}, .want = "CTRL+grave"},
      {.key = {"ArrowUp"}, .want = "Up"},
      {.key = {"PageDown"}, .want = "Page_Down"},
      {.key = {"ScrollLock"}, .want = "Scroll_Lock"},  // the same Mac code as F14, told apart by its name
      {.key = {"F14"}, .want = "F14"},
      {.key = {"Quote", false, false, true}, .want = "SHIFT+apostrophe"},
      {.key = {"Fn"}, .want = ""},
      {.key = {"space", true}, .want = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.Code);
    EXPECT_EQ(DesktopTrigger(c.key), c.want);
  }
  // Every key of the table has a shortcut text.
  for (const KeyCode* k = keyCodesBegin(); k != keyCodesEnd(); ++k) {
    EXPECT_NE(DesktopTrigger(Key{std::string(k->name)}), "") << k->name;
  }
}

}  // namespace
}  // namespace mv::voicekey

/*
 * Pins down the application menu as data: its rows and their order, the one tooltip, the GTK
 * accelerators derived from the macOS style keys, and the zoom steps. The table is compared row by
 * row with a literal copy, so a change to the menu has to be made in both places. The accelerator
 * and zoom tests call their functions directly with small case tables and need no window.
 */
#include "native/console/appmenu.h"

#include <gtest/gtest.h>

#include <string>

namespace mv::native {
namespace {

constexpr MenuTarget App = MenuTarget::App;
constexpr MenuTarget Web = MenuTarget::MainWeb;
constexpr MenuTarget Key = MenuTarget::KeyWindow;
constexpr MenuTarget None = MenuTarget::None;

// Holds std::string so that the comparisons below look at the text, not at pointers. Tooltips are
// left out, as the next test covers them.
struct Row {
  std::string menu, title, action;
  MenuTarget target;
  std::string key;
  uint32_t modifiers;
};

TEST(AppMenu, TableIsTheMenusInOrder) {
  // A row without a title is a separator. A submenu is a titled row without an action, followed by
  // rows that carry its title as their menu, as with "Spelling and Grammar". Modifiers are written
  // as plain numbers, so a change to the named constants would show up here.
  const Row expected[] = {
      {"Mirravel", "About Mirravel", "orderFrontStandardAboutPanel:", App, "", 0},
      {"Mirravel", "", "", None, "", 0},
      {"Mirravel", "Hide Mirravel", "hide:", App, "h", 0},
      {"Mirravel", "Hide Others", "hideOtherApplications:", App, "h", 0x180000},
      {"Mirravel", "Show All", "unhideAllApplications:", App, "", 0},
      {"Mirravel", "", "", None, "", 0},
      {"Mirravel", "Quit Mirravel", "closeApp:", Web, "q", 0},
      {"Edit", "Undo", "undo:", Key, "z", 0},
      {"Edit", "Redo", "redo:", Key, "z", 0x120000},
      {"Edit", "", "", None, "", 0},
      {"Edit", "Cut", "cut:", Key, "x", 0},
      {"Edit", "Copy", "copy:", Key, "c", 0},
      {"Edit", "Paste", "paste:", Key, "v", 0},
      {"Edit", "Paste and Match Style", "pasteAsPlainText:", Key, "v", 0x1a0000},
      {"Edit", "Delete", "delete:", Key, "", 0},
      {"Edit", "Select All", "selectAll:", Key, "a", 0},
      {"Edit", "", "", None, "", 0},
      {"Edit", "Spelling and Grammar", "", None, "", 0},
      {"Spelling and Grammar", "Show Spelling and Grammar", "showGuessPanel:", Key, ":", 0},
      {"Spelling and Grammar", "Check Document Now", "checkSpelling:", Key, ";", 0},
      {"Spelling and Grammar", "", "", None, "", 0},
      {"Spelling and Grammar", "Check Spelling While Typing", "toggleContinuousSpellChecking:", Key, "", 0},
      {"Spelling and Grammar", "Check Grammar With Spelling", "toggleGrammarChecking:", Key, "", 0},
      {"Spelling and Grammar", "Correct Spelling Automatically", "toggleAutomaticSpellingCorrection:", Key, "", 0},
      {"View", "Reload", "reloadPage:", Web, "r", 0},
      {"View", "", "", None, "", 0},
      {"View", "Back", "goBack:", Web, "[", 0},
      {"View", "Forward", "goForward:", Web, "]", 0},
      {"View", "", "", None, "", 0},
      {"View", "Actual Size", "zoomReset:", Web, "0", 0},
      {"View", "Zoom In", "zoomIn:", Web, "+", 0},
      {"View", "Zoom Out", "zoomOut:", Web, "-", 0},
      {"View", "", "", None, "", 0},
      {"View", "Enter Full Screen", "toggleFullScreen:", Key, "f", 0x140000},
      {"Window", "Minimize", "performMiniaturize:", Key, "m", 0},
      {"Window", "Zoom", "performZoom:", Key, "", 0},
      {"Window", "Close", "performClose:", Key, "w", 0},
      {"Window", "", "", None, "", 0},
      {"Window", "Bring All to Front", "arrangeInFront:", App, "", 0},
  };
  auto table = menuTable();
  // Must stop the test on a mismatch, since the loop runs to the table's size and would read past
  // the end of a shorter expected list.
  ASSERT_EQ(table.size(), std::size(expected));
  for (size_t i = 0; i < table.size(); ++i) {
    const MenuEntry& got = table[i];
    const Row& want = expected[i];
    // The index is needed because separators all have the same empty title.
    SCOPED_TRACE("row " + std::to_string(i) + ": " + want.title);
    EXPECT_EQ(got.menu, want.menu);
    EXPECT_EQ(got.title, want.title);
    EXPECT_EQ(got.action, want.action);
    EXPECT_EQ(got.target, want.target);
    EXPECT_EQ(got.key, want.key);
    EXPECT_EQ(got.modifiers, want.modifiers);
  }
}

TEST(AppMenu, OnlyQuitHasATooltip) {
  // The other rows need an empty string, not a null pointer, which EXPECT_STREQ would tell apart.
  // That a closeApp: row exists at all is ensured by the table test.
  for (const MenuEntry& e : menuTable()) {
    if (std::string(e.action) == "closeApp:") {
      // The dash is U+2014.
      EXPECT_STREQ(e.tooltip, "Closes the window \xE2\x80\x94 Mirravel keeps running in the menu bar, "
                              "so your devices can reach this Mac");
    } else {
      EXPECT_STREQ(e.tooltip, "") << e.title;
    }
  }
}

// Command becomes Control, also when the modifiers are 0, so "q" gives "<Control>q". Option
// becomes Alt, and the Mac's Control becomes Super because Control is already taken. Punctuation
// turns into key names, such as "bracketleft" for "[".
TEST(AppMenu, Accelerators) {
  struct Case {
    const char* key;
    uint32_t modifiers;
    const char* accel;
  };
  const Case cases[] = {
      {"q", 0, "<Control>q"},
      {"h", kCommandKey | kOptionKey, "<Control><Alt>h"},
      {"z", kCommandKey | kShiftKey, "<Control><Shift>z"},
      {"v", kCommandKey | kOptionKey | kShiftKey, "<Control><Alt><Shift>v"},
      {"f", kCommandKey | kControlKey, "<Control><Super>f"},
      {"[", 0, "<Control>bracketleft"},
      {"]", 0, "<Control>bracketright"},
      {"+", 0, "<Control>plus"},
      {"-", 0, "<Control>minus"},
      {"0", 0, "<Control>0"},
      {":", 0, "<Control>colon"},
      {";", 0, "<Control>semicolon"},
      {"", 0, ""},
      {"", kCommandKey | kShiftKey, ""},
  };
  for (const Case& c : cases) {
    MenuEntry entry{"View", "Item", "act:", MenuTarget::KeyWindow, c.key, c.modifiers, ""};
    std::string accel = acceleratorFor(entry);
    EXPECT_EQ(accel, c.accel) << "key " << c.key;
    // An item without a key has no accelerator, even if modifiers are set, so there is nothing to
    // parse.
    if (accel.empty()) continue;
    guint keyval = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(accel.c_str(), &keyval, &mods);
    // GTK reports a string it can't parse as key 0. This catches a key name that matches the table
    // above but that GTK doesn't know.
    EXPECT_NE(keyval, 0u) << accel;
  }
}

TEST(AppMenu, ZoomStaysWithinBounds) {
  struct Case {
    double (*step)(double);
    double from, to;
  };
  // The step is 0.1 and the range 0.5 to 3.0. From 2.95 a full step would give 3.05, so the result
  // is cut to 3.0; from 0.55 it would give 0.45, so it is raised to 0.5.
  const Case cases[] = {
      {zoomedIn, 2.95, 3.0}, {zoomedIn, 3.0, 3.0}, {zoomedIn, 1.0, 1.0 + 0.1},
      {zoomedOut, 0.55, 0.5}, {zoomedOut, 0.5, 0.5}, {zoomedOut, 1.0, 1.0 - 0.1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.step(c.from), c.to) << c.from;
}

TEST(AppMenu, ZoomStepsArePlainSums) {
  double z = zoomedIn(zoomedIn(zoomedIn(1.0)));
  EXPECT_EQ(z, 1.0 + 0.1 + 0.1 + 0.1);
  // Adding 0.1 three times in binary floating point ends slightly above 1.3, so this fails if the
  // steps start being rounded.
  EXPECT_NE(z, 1.3);
  EXPECT_EQ(zoomedOut(zoomedOut(1.0)), 1.0 - 0.1 - 0.1);
}

}  // namespace
}  // namespace mv::native

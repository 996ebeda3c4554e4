/*
 * Checks the native menu tables row by row for the Mac and the Linux face, then the tooltips, the
 * accelerator strings built from a row, and the zoom steps. The two table tests write out the rows
 * they expect and hand them to expectTable, which compares them with what menuTable returns. In
 * those rows a submenu is tied to its parent by text alone: its rows carry, as their menu, the
 * title of the row that opens it. The tests share no state and can run in any order.
 */
#include "native/console/appmenu.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "support/native_printers.h"

namespace mv::native {
namespace {

// Short names for the rows below. None goes with the rows whose action is empty: the separators,
// which have an empty title too, and the row that opens the Spelling and Grammar submenu.
constexpr MenuTarget App = MenuTarget::App;
constexpr MenuTarget Web = MenuTarget::MainWeb;
constexpr MenuTarget Key = MenuTarget::KeyWindow;
constexpr MenuTarget None = MenuTarget::None;

// The fields of a MenuEntry that the table tests compare; the tooltip is left to
// OnlyQuitHasATooltip. The texts are std::string so that EXPECT_EQ compares characters, not
// pointers. The designated initializers below must name the fields in this order, or they do not
// compile.
struct Row {
  std::string menu, title, action;
  MenuTarget target;
  std::string key;
  uint32_t modifiers;
};

// Compares by position, so a row that moved fails just as a changed one does.
void expectTable(std::span<const MenuEntry> table, std::span<const Row> expected) {
  // ASSERT_EQ returns from this function only, which therefore must be void; the calling test goes
  // on with its next statement. It has to come before the loop: with a table longer than expected,
  // expected[i] would read past the end.
  ASSERT_EQ(table.size(), expected.size());
  for (size_t i = 0; i < table.size(); ++i) {
    const MenuEntry& got = table[i];
    const Row& want = expected[i];
    // Names the row in each failure below, as the checks are the same lines for every row.
    // Separators have no title, so the index is what tells them apart.
    SCOPED_TRACE("row " + std::to_string(i) + ": " + want.title);
    EXPECT_EQ(got.menu, want.menu);
    EXPECT_EQ(got.title, want.title);
    EXPECT_EQ(got.action, want.action);
    EXPECT_EQ(got.target, want.target);
    EXPECT_EQ(got.key, want.key);
    EXPECT_EQ(got.modifiers, want.modifiers);
  }
}

TEST(AppMenu, MacTableIsTheMenusInOrder) {
  // The key alone does not identify a row: Undo and Redo share "z", Hide Mirravel and Hide Others
  // share "h", and only the modifiers differ. Modifiers of 0 beside a key do not mean a bare key;
  // the Accelerators test shows "q" with 0 becoming <Control>q.
  const Row expected[] = {
      {.menu = "Mirravel", .title = "About Mirravel", .action = "orderFrontStandardAboutPanel:", .target = App,
       .key = "", .modifiers = 0},
      {.menu = "Mirravel", .title = "", .action = "", .target = None, .key = "", .modifiers = 0},
      {.menu = "Mirravel", .title = "Hide Mirravel", .action = "hide:", .target = App, .key = "h", .modifiers = 0},
      {.menu = "Mirravel", .title = "Hide Others", .action = "hideOtherApplications:", .target = App, .key = "h",
       .modifiers = 0x180000},
      {.menu = "Mirravel", .title = "Show All", .action = "unhideAllApplications:", .target = App, .key = "",
       .modifiers = 0},
      {.menu = "Mirravel", .title = "", .action = "", .target = None, .key = "", .modifiers = 0},
      {.menu = "Mirravel", .title = "Quit Mirravel", .action = "closeApp:", .target = Web, .key = "q",
       .modifiers = 0},
      {.menu = "Edit", .title = "Undo", .action = "undo:", .target = Key, .key = "z", .modifiers = 0},
      {.menu = "Edit", .title = "Redo", .action = "redo:", .target = Key, .key = "z", .modifiers = 0x120000},
      {.menu = "Edit", .title = "", .action = "", .target = None, .key = "", .modifiers = 0},
      {.menu = "Edit", .title = "Cut", .action = "cut:", .target = Key, .key = "x", .modifiers = 0},
      {.menu = "Edit", .title = "Copy", .action = "copy:", .target = Key, .key = "c", .modifiers = 0},
      {.menu = "Edit", .title = "Paste", .action = "paste:", .target = Key, .key = "v", .modifiers = 0},
      {.menu = "Edit", .title = "Paste and Match Style", .action = "pasteAsPlainText:", .target = Key, .key = "v",
       .modifiers = 0x1a0000},
      {.menu = "Edit", .title = "Delete", .action = "delete:", .target = Key, .key = "", .modifiers = 0},
      {.menu = "Edit", .title = "Select All", .action = "selectAll:", .target = Key, .key = "a", .modifiers = 0},
      {.menu = "Edit", .title = "", .action = "", .target = None, .key = "", .modifiers = 0},
      {.menu = "Edit", .title = "Spelling and Grammar", .action = "", .target = None, .key = "", .modifiers = 0},
      {.menu = "Spelling and Grammar", .title = "Show Spelling and Grammar", .action = "showGuessPanel:",
       .target = Key, .key = ":", .modifiers = 0},
      {.menu = "Spelling and Grammar", .title = "Check Document Now", .action = "checkSpelling:", .target = Key,
       .key = ";", .modifiers = 0},
      {.menu = "Spelling and Grammar", .title = "", .action = "", .target = None, .key = "", .modifiers = 0},
      {.menu = "Spelling and Grammar", .title = "Check Spelling While Typing",
       .action = "toggleContinuousSpellChecking:", .target = Key, .key = "", .modifiers = 0},
      {.menu = "Spelling and Grammar", .title = "Check Grammar With Spelling", .action = "toggleGrammarChecking:",
       .target = Key, .key = "", .modifiers = 0},
      {.menu = "Spelling and Grammar", .title = "Correct Spelling Automatically",
       .action = "toggleAutomaticSpellingCorrection:", .target = Key, .key = "", .modifiers = 0},
      {.menu = "View", .title = "Reload", .action = "reloadPage:", .target = Web, .key = "r", .modifiers = 0},
      {.menu = "View", .title = "", .action = "", .target = None, .key = "", .modifiers = 0},
      {.menu = "View", .title = "Back", .action = "goBack:", .target = Web, .key = "[", .modifiers = 0},
      {.menu = "View", .title = "Forward", .action = "goForward:", .target = Web, .key = "]", .modifiers = 0},
      {.menu = "View", .title = "", .action = "", .target = None, .key = "", .modifiers = 0},
      {.menu = "View", .title = "Actual Size", .action = "zoomReset:", .target = Web, .key = "0", .modifiers = 0},
      {.menu = "View", .title = "Zoom In", .action = "zoomIn:", .target = Web, .key = "+", .modifiers = 0},
      {.menu = "View", .title = "Zoom Out", .action = "zoomOut:", .target = Web, .key = "-", .modifiers = 0},
      {.menu = "View", .title = "", .action = "", .target = None, .key = "", .modifiers = 0},
      {.menu = "View", .title = "Enter Full Screen", .action = "toggleFullScreen:", .target = Key, .key = "f",
       .modifiers = 0x140000},
      {.menu = "Window", .title = "Minimize", .action = "performMiniaturize:", .target = Key, .key = "m",
       .modifiers = 0},
      {.menu = "Window", .title = "Zoom", .action = "performZoom:", .target = Key, .key = "", .modifiers = 0},
      {.menu = "Window", .title = "Close", .action = "performClose:", .target = Key, .key = "w", .modifiers = 0},
      {.menu = "Window", .title = "", .action = "", .target = None, .key = "", .modifiers = 0},
      {.menu = "Window", .title = "Bring All to Front", .action = "arrangeInFront:", .target = App, .key = "",
       .modifiers = 0},
  };
  expectTable(menuTable(Face::Mac), expected);
}

// Linux's habits: Close Window and Quit in File, Full Screen on F11, About
// under Help; nothing that hides other applications or brings all windows
// to the front, and no Super key (the desktop's own).
TEST(AppMenu, LinuxTableFollowsTheDesktopsHabits) {
  // Where a row also exists on the Mac, its action and target are the same even if title, menu or
  // key differ: Zoom is Maximize here but still sends performZoom:. Back and Forward take the
  // arrow keys with kOptionKey instead of the brackets, and Minimize has no key.
  const Row expected[] = {
      {.menu = "File", .title = "Close Window", .action = "performClose:", .target = Key, .key = "w",
       .modifiers = 0},
      {.menu = "File", .title = "", .action = "", .target = None, .key = "", .modifiers = 0},
      {.menu = "File", .title = "Quit Mirravel", .action = "closeApp:", .target = Web, .key = "q", .modifiers = 0},
      {.menu = "Edit", .title = "Undo", .action = "undo:", .target = Key, .key = "z", .modifiers = 0},
      {.menu = "Edit", .title = "Redo", .action = "redo:", .target = Key, .key = "z", .modifiers = 0x120000},
      {.menu = "Edit", .title = "", .action = "", .target = None, .key = "", .modifiers = 0},
      {.menu = "Edit", .title = "Cut", .action = "cut:", .target = Key, .key = "x", .modifiers = 0},
      {.menu = "Edit", .title = "Copy", .action = "copy:", .target = Key, .key = "c", .modifiers = 0},
      {.menu = "Edit", .title = "Paste", .action = "paste:", .target = Key, .key = "v", .modifiers = 0},
      {.menu = "Edit", .title = "Paste and Match Style", .action = "pasteAsPlainText:", .target = Key, .key = "v",
       .modifiers = 0x120000},
      {.menu = "Edit", .title = "Delete", .action = "delete:", .target = Key, .key = "", .modifiers = 0},
      {.menu = "Edit", .title = "Select All", .action = "selectAll:", .target = Key, .key = "a", .modifiers = 0},
      {.menu = "Edit", .title = "", .action = "", .target = None, .key = "", .modifiers = 0},
      {.menu = "Edit", .title = "Spelling and Grammar", .action = "", .target = None, .key = "", .modifiers = 0},
      {.menu = "Spelling and Grammar", .title = "Show Spelling and Grammar", .action = "showGuessPanel:",
       .target = Key, .key = ":", .modifiers = 0},
      {.menu = "Spelling and Grammar", .title = "Check Document Now", .action = "checkSpelling:", .target = Key,
       .key = ";", .modifiers = 0},
      {.menu = "Spelling and Grammar", .title = "", .action = "", .target = None, .key = "", .modifiers = 0},
      {.menu = "Spelling and Grammar", .title = "Check Spelling While Typing",
       .action = "toggleContinuousSpellChecking:", .target = Key, .key = "", .modifiers = 0},
      {.menu = "Spelling and Grammar", .title = "Check Grammar With Spelling", .action = "toggleGrammarChecking:",
       .target = Key, .key = "", .modifiers = 0},
      {.menu = "Spelling and Grammar", .title = "Correct Spelling Automatically",
       .action = "toggleAutomaticSpellingCorrection:", .target = Key, .key = "", .modifiers = 0},
      {.menu = "View", .title = "Reload", .action = "reloadPage:", .target = Web, .key = "r", .modifiers = 0},
      {.menu = "View", .title = "", .action = "", .target = None, .key = "", .modifiers = 0},
      {.menu = "View", .title = "Back", .action = "goBack:", .target = Web, .key = "Left", .modifiers = kOptionKey},
      {.menu = "View", .title = "Forward", .action = "goForward:", .target = Web, .key = "Right",
       .modifiers = kOptionKey},
      {.menu = "View", .title = "", .action = "", .target = None, .key = "", .modifiers = 0},
      {.menu = "View", .title = "Actual Size", .action = "zoomReset:", .target = Web, .key = "0", .modifiers = 0},
      {.menu = "View", .title = "Zoom In", .action = "zoomIn:", .target = Web, .key = "+", .modifiers = 0},
      {.menu = "View", .title = "Zoom Out", .action = "zoomOut:", .target = Web, .key = "-", .modifiers = 0},
      {.menu = "View", .title = "", .action = "", .target = None, .key = "", .modifiers = 0},
      {.menu = "View", .title = "Full Screen", .action = "toggleFullScreen:", .target = Key, .key = "F11",
       .modifiers = kBareKey},
      {.menu = "Window", .title = "Minimize", .action = "performMiniaturize:", .target = Key, .key = "",
       .modifiers = 0},
      {.menu = "Window", .title = "Maximize", .action = "performZoom:", .target = Key, .key = "", .modifiers = 0},
      {.menu = "Help", .title = "About Mirravel", .action = "orderFrontStandardAboutPanel:", .target = App,
       .key = "", .modifiers = 0},
  };
  expectTable(menuTable(Face::Linux), expected);
  // begin and end come from two separate calls, so topMenus must return a view of the same lasting
  // storage each time, not a fresh container. Spelling and Grammar is absent from the list
  // although rows name it as their menu, because it opens from Edit.
  std::vector<std::string> top(topMenus(Face::Linux).begin(), topMenus(Face::Linux).end());
  EXPECT_EQ(top, (std::vector<std::string>{"File", "Edit", "View", "Window", "Help"}));
  // kControlKey is what yields <Super>, as the "f" case in Accelerators shows, so a Linux row that
  // used it would fail here. Rows without a key give an empty string and pass.
  for (const MenuEntry& e : menuTable(Face::Linux)) EXPECT_EQ(acceleratorFor(e).find("Super"), std::string::npos);
}

TEST(AppMenu, OnlyQuitHasATooltip) {
  // In the texts below, the space after \x94 also ends the escape: a hexadecimal digit directly
  // behind it would be read as part of the same character.
  struct Case {
    Face face;
    const char* quitTooltip;
  };
  // The dash is U+2014.
  const Case cases[] = {
      {.face = Face::Mac,
       .quitTooltip = "Closes the window \xE2\x80\x94 Mirravel keeps running in the menu bar, "
                      "so your devices can reach this Mac"},
      {.face = Face::Linux,
       .quitTooltip = "Closes the window \xE2\x80\x94 Mirravel keeps running in the system tray, "
                      "so your devices can reach this computer"},
  };
  for (const Case& c : cases) {
    for (const MenuEntry& e : menuTable(c.face)) {
      // Quit is found by its action, not by its title. This loop would not notice if the row were
      // gone; the table tests do, since both expect a closeApp: row.
      if (std::string(e.action) == "closeApp:") {
        EXPECT_STREQ(e.tooltip, c.quitTooltip);
      } else {
        // The other rows need an empty string, not a null pointer: EXPECT_STREQ treats the two as
        // different.
        EXPECT_STREQ(e.tooltip, "") << e.title;
      }
    }
  }
}

// Pins how a row's key and modifiers become a GTK accelerator. Command turns into <Control>,
// Option into <Alt> and Control into <Super>, so "v" with Command, Option and Shift gives
// <Control><Alt><Shift>v. Modifiers of 0 count as Command alone, while kBareKey adds no prefix at
// all, which is how F11 stays F11.
TEST(AppMenu, Accelerators) {
  struct Case {
    const char* key;
    uint32_t modifiers;
    const char* accel;
  };
  // Punctuation has to come out under its GTK key name, such as bracketleft for "[". An empty key
  // gives an empty accelerator even when modifiers are set, and so does a key name that is not
  // known.
  const Case cases[] = {
      {.key = "q", .modifiers = 0, .accel = "<Control>q"},
      {.key = "h", .modifiers = kCommandKey | kOptionKey, .accel = "<Control><Alt>h"},
      {.key = "z", .modifiers = kCommandKey | kShiftKey, .accel = "<Control><Shift>z"},
      {.key = "v", .modifiers = kCommandKey | kOptionKey | kShiftKey, .accel = "<Control><Alt><Shift>v"},
      {.key = "f", .modifiers = kCommandKey | kControlKey, .accel = "<Control><Super>f"},
      {.key = "[", .modifiers = 0, .accel = "<Control>bracketleft"},
      {.key = "]", .modifiers = 0, .accel = "<Control>bracketright"},
      {.key = "+", .modifiers = 0, .accel = "<Control>plus"},
      {.key = "-", .modifiers = 0, .accel = "<Control>minus"},
      {.key = "0", .modifiers = 0, .accel = "<Control>0"},
      {.key = ":", .modifiers = 0, .accel = "<Control>colon"},
      {.key = ";", .modifiers = 0, .accel = "<Control>semicolon"},
      {.key = "", .modifiers = 0, .accel = ""},
      {.key = "", .modifiers = kCommandKey | kShiftKey, .accel = ""},
      {.key = "F11", .modifiers = kBareKey, .accel = "F11"},
      {.key = "Left", .modifiers = kOptionKey, .accel = "<Alt>Left"},
      {.key = "w", .modifiers = 0, .accel = "<Control>w"},
      {.key = "NoSuchKey", .modifiers = 0, .accel = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("key ") + c.key);
    // Filled by position, so it depends on the order of MenuEntry's fields. Just key and modifiers
    // vary between the cases; the other values are placeholders.
    MenuEntry entry{"View", "Item", "act:", MenuTarget::KeyWindow, c.key, c.modifiers, ""};
    std::string accel = acceleratorFor(entry);
    EXPECT_EQ(accel, c.accel) << "key " << c.key;
    // An empty accelerator means no shortcut. GTK would parse it to key 0, and the check below
    // would fail for a case that is right.
    if (accel.empty()) continue;
    guint keyval = 0;
    GdkModifierType mods{};
    // Matching the expected text does not prove that GTK understands it. The parser sets keyval to
    // 0 for a string it cannot read, so a misspelt key name in both the code and the case is still
    // caught.
    gtk_accelerator_parse(accel.c_str(), &keyval, &mods);
    EXPECT_NE(keyval, 0u) << accel;
  }
}

// The zoom factor moves by 0.1 and is held between 0.5 and 3.0. From 2.95 a full step would reach
// 3.05 and from 0.55 it would reach 0.45, so both land on the bound; a step outwards from a bound
// stays there.
TEST(AppMenu, ZoomStaysWithinBounds) {
  struct Case {
    double (*step)(double);
    double from, to;
  };
  const Case cases[] = {
      {.step = zoomedIn, .from = 2.95, .to = 3.0},
      {.step = zoomedIn, .from = 3.0, .to = 3.0},
      {.step = zoomedIn, .from = 1.0, .to = 1.0 + 0.1},
      {.step = zoomedOut, .from = 0.55, .to = 0.5},
      {.step = zoomedOut, .from = 0.5, .to = 0.5},
      {.step = zoomedOut, .from = 1.0, .to = 1.0 - 0.1},
  };
  // The comparison is exact, with no tolerance. That is why the cases spell their results as 1.0 +
  // 0.1 and 1.0 - 0.1: the same operation rounds to the same double.
  for (const Case& c : cases) EXPECT_EQ(c.step(c.from), c.to) << c.from;
}

TEST(AppMenu, ZoomStepsArePlainSums) {
  // Three steps add 0.1 three times, rounding after each sum, and end slightly above 1.3 in binary
  // floating point.
  double z = zoomedIn(zoomedIn(zoomedIn(1.0)));
  EXPECT_EQ(z, 1.0 + 0.1 + 0.1 + 0.1);
  // Fails if a step starts to round its result to one decimal, which the sums above rule out as
  // well.
  EXPECT_NE(z, 1.3);
  EXPECT_EQ(zoomedOut(zoomedOut(1.0)), 1.0 - 0.1 - 0.1);
}

}  // namespace
}  // namespace mv::native

// A panel's own colour from its style sheet or its settings, on snippets of
// the styles the panels ship.
#include "native/statusitem/panelstyle.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace {

using mv::native::Rgb;

// The assertion returns from this helper alone, not from the calling test, but it does keep the
// lines below from reading an empty want. Two empty values count as equal.
void expectRgb(const std::optional<Rgb>& got, const std::optional<Rgb>& want) {
  ASSERT_EQ(got.has_value(), want.has_value());
  if (got) {
    EXPECT_EQ((std::array{got->r, got->g, got->b}), (std::array{want->r, want->g, want->b}));
  }
}

// A gradient is reduced to the mean of its stops, channel by channel and rounded: #515048 and
// #3C3B37 give (81+60)/2 = 70.5, hence 71. Alpha is averaged as well, so 80% and 72% make 0.76.
// One stop that cannot be read, such as a palette colour, makes the whole gradient nothing.
// Numbers out of range are refused, not clamped.
TEST(PanelStyle, ColoursParseOrAreNothing) {
  struct Case {
    const char* text;
    std::optional<Rgb> rgb;
    // Compared only in rows that parse; the zeros beside nullopt play no part.
    double alpha;
  };
  const Case cases[] = {
      {"#31363b", Rgb{49, 54, 59}, 1},
      {"#FFF", Rgb{255, 255, 255}, 1},
      {"#00000080", Rgb{0, 0, 0}, 128 / 255.0},
      {"rgb(240, 240, 240)", Rgb{240, 240, 240}, 1},
      {"rgba(40, 40, 40, 60%)", Rgb{40, 40, 40}, 0.6},
      {"rgba(43, 48, 59, 0.5)", Rgb{43, 48, 59}, 0.5},
      {"rgba(100%, 0%, 50%, 1)", Rgb{255, 0, 128}, 1},
      {"qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #515048, stop:1 #3C3B37)", Rgb{71, 70, 64}, 1},
      {"qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgba(80, 80, 80, 80%), stop:1 rgba(0, 0, 0, 72%))",
       Rgb{40, 40, 40}, 0.76},
      {"black", Rgb{0, 0, 0}, 1},
      {"transparent", Rgb{0, 0, 0}, 0},
      {"palette(window)", std::nullopt, 0},
      {"#12345", std::nullopt, 0},
      {"#12345g", std::nullopt, 0},
      {"rgb(300, 0, 0)", std::nullopt, 0},
      {"rgb(1, 2)", std::nullopt, 0},
      {"rgb(1, 2, 3", std::nullopt, 0},
      {"rgba(1, 2, 3, 2)", std::nullopt, 0},
      {"rgb(-1, 2, 3)", std::nullopt, 0},
      {"qlineargradient(x1:0, stop:0 palette(base))", std::nullopt, 0},
      {"qlineargradient(x1:0, y1:0)", std::nullopt, 0},
      {"blackish", std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = mv::native::parseCssColour(c.text);
    ASSERT_EQ(got.has_value(), c.rgb.has_value());
    // Both sides are empty at this point, so there is no colour or alpha left to compare.
    if (!got) continue;
    expectRgb(got->rgb, c.rgb);
    EXPECT_NEAR(got->alpha, c.alpha, 0.01);
  }
}

// Spacing inside a selector does not have to match exactly: one sheet below writes it with two
// spaces and is still found.
constexpr char kLxqt[] = "LXQtPanel #BackgroundWidget";

// Finds the rule for one selector in a whole sheet and reads its background. The result is the
// colour as written, not blended with anything: black at 50% stays 0, 0, 0. Alpha only decides
// whether the colour counts, and the rows accept 0.5 and drop 0.2. Gradient stops weigh the same
// wherever they sit: 239, 233, 223, 215 and 192 average to 220.
TEST(PanelStyle, TheRuleForTheSelectorGivesTheBackground) {
  struct Case {
    const char* what;
    const char* sheet;
    // Has to equal one whole entry of a rule's comma-separated list. A longer selector that merely
    // begins with it, such as window#waybar.empty, belongs to another rule.
    const char* selector;
    // Empty whenever the sheet gives no usable answer: no matching rule, a rule that is commented
    // out or never closed, a palette colour, or an @name that the sheet does not define.
    std::optional<Rgb> rgb;
  };
  const Case cases[] = {
      {"silver",
       "/* silver */\nLXQtPanel #BackgroundWidget {\n    background: #31363b;\n}\n\nQToolTip {\n"
       "    background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #adadad, stop:1 #d1dedd);\n}\n",
       kLxqt, Rgb{49, 54, 59}},
      {"light's gradient, and its border rules after",
       "LXQtPanel #BackgroundWidget {\n    background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 "
       "#EFEFEF, "
       "stop:0.25 #e9e9e9, stop:0.5 #dfdfdf, stop:0.75 #d7d7d7, stop:1 #c0c0c0);\n}\n"
       "LXQtPanel[position=\"Top\"] #BackgroundWidget {\n    border-bottom: 1px solid #B0B0B0;\n}\n",
       kLxqt, Rgb{220, 220, 220}},
      {"Clearlooks, with a border",
       "LXQtPanel #BackgroundWidget {\n    background-color: #edeceb;\n"
       "    border: 0px solid #1a1a1a;\n}\n",
       kLxqt, Rgb{237, 236, 235}},
      {"dark: half see-through black still reads dark",
       "LXQtPanel #BackgroundWidget {\n    background: rgba(0, 0, 0, 50%);\n}\n", kLxqt, Rgb{0, 0, 0}},
      {"mostly see-through says nothing", "LXQtPanel #BackgroundWidget { background: rgba(255, 255, 255, 20%); }",
       kLxqt, std::nullopt},
      {"system: the palette's, unknown", "LXQtPanel #BackgroundWidget {\n    background: palette(window);\n}\n",
       kLxqt, std::nullopt},
      {"a rule for another selector", "LXQtPanelPlugin { background: #000000; }", kLxqt, std::nullopt},
      {"a commented-out rule", "/* LXQtPanel #BackgroundWidget { background: #000; } */", kLxqt, std::nullopt},
      {"the later declaration wins", "LXQtPanel  #BackgroundWidget{background:#000;background-color:#fff}", kLxqt,
       Rgb{255, 255, 255}},
      {"waybar's test style",
       "* { border: none; }\nwindow#waybar { background: #f6f5f4; }\n#tray { padding: 0; }\n", "window#waybar",
       Rgb{246, 245, 244}},
      {"waybar's default",
       "window#waybar {\n    background-color: rgba(43, 48, 59, 0.5);\n"
       "    border-bottom: 3px solid rgba(100, 114, 125, 0.5);\n    color: #ffffff;\n}\n",
       "window#waybar", Rgb{43, 48, 59}},
      {"one of several selectors", "window#waybar, #custom { background: #101010; }", "window#waybar",
       Rgb{16, 16, 16}},
      {"a named colour", "@define-color bar #eeeeee;\nwindow#waybar { background: @bar; }", "window#waybar",
       Rgb{238, 238, 238}},
      {"an unknown name", "window#waybar { background: @nowhere; }", "window#waybar", std::nullopt},
      {"window#waybar.empty is another rule", "window#waybar.empty { background: #000; }", "window#waybar",
       std::nullopt},
      {"an unclosed rule", "window#waybar { background: #000;", "window#waybar", std::nullopt},
      {"an empty sheet", "", "window#waybar", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectRgb(mv::native::ruleBackground(c.sheet, c.selector), c.rgb);
  }
}

// The colour is found by following keys: the plugin whose value is systray is plugin-3, the panel
// listing 3 in its plugin-ids is panel-2, and that panel's background-rgba is read. Without a tray
// the first panel is used.
TEST(PanelStyle, XfceSaysDarkModeAndThePanelsOwnColour) {
  using mv::native::XfconfValues;
  // The two panels have opposite colours, black and light grey, so reading the wrong one cannot
  // pass unnoticed. The parts are fractions of one: 0.9 * 255 = 229.5, which rounds to 230.
  const XfconfValues trayInPanel2 = {{"/panels", "1;2"},
                                     {"/panels/dark-mode", "true"},
                                     {"/panels/panel-1/plugin-ids", "1"},
                                     {"/panels/panel-2/plugin-ids", "2;3"},
                                     {"/panels/panel-1/background-style", "1"},
                                     {"/panels/panel-1/background-rgba", "0;0;0;1"},
                                     {"/panels/panel-2/background-style", "1"},
                                     {"/panels/panel-2/background-rgba", "0.900000;0.900000;0.900000;1.000000"},
                                     {"/plugins/plugin-1", "clock"},
                                     {"/plugins/plugin-3", "systray"}};
  struct Case {
    const char* what;
    XfconfValues values;
    // Read independently of the colour: it stays true in the rows where the background is refused,
    // and is false when the key is absent.
    bool dark;
    std::optional<Rgb> background;
  };
  // Works on a copy of the base settings, so each row differs from them by just the keys it names
  // and no change reaches another row.
  auto with = [&](std::initializer_list<XfconfValues::value_type> changes) {
    XfconfValues v = trayInPanel2;
    for (const auto& [key, value] : changes) v[key] = value;
    return v;
  };
  // A background counts only with background-style 1, four parts that are numbers in range, and
  // enough opacity: an alpha of 0.2 is dropped here as it is for style sheets. Otherwise the
  // colour is left empty and not guessed.
  const Case cases[] = {
      {"the tray's panel, not the first", trayInPanel2, true, Rgb{230, 230, 230}},
      {"no tray: the first panel", with({{"/plugins/plugin-3", "clock"}}), true, Rgb{0, 0, 0}},
      {"the theme's background", with({{"/panels/panel-2/background-style", "0"}}), true, std::nullopt},
      {"dark-mode off", with({{"/panels/dark-mode", "false"}}), false, Rgb{230, 230, 230}},
      {"as xfconf writes doubles", with({{"/panels/panel-2/background-rgba", "0.90000000000000002;0.9;0.9;1"}}),
       true, Rgb{230, 230, 230}},
      {"a colour short of a part", with({{"/panels/panel-2/background-rgba", "1;1;1"}}), true, std::nullopt},
      {"a part out of range", with({{"/panels/panel-2/background-rgba", "2;1;1;1"}}), true, std::nullopt},
      {"not a number", with({{"/panels/panel-2/background-rgba", "a;1;1;1"}}), true, std::nullopt},
      {"see-through", with({{"/panels/panel-2/background-rgba", "1;1;1;0.2"}}), true, std::nullopt},
      {"nothing at all", {}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mv::native::XfcePanelStyle got = mv::native::xfcePanelStyle(c.values);
    EXPECT_EQ(got.darkMode, c.dark);
    expectRgb(got.background, c.background);
  }
}

}  // namespace

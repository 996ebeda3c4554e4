// The panel pictures' contrast check on tiny pictures drawn in letters.
#include "support/contrast.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using mvtest::Area;
using mvtest::Picture;
using mvtest::Rgb;

constexpr Rgb kXfceLight{246, 245, 244};
constexpr Rgb kDarkBar{0x20, 0x20, 0x20};
constexpr Rgb kWhite{255, 255, 255};

const std::map<char, Rgb> kInk = {
    {'W', kWhite},          {'D', {0x2e, 0x34, 0x36}}, {'x', {236, 236, 236}},  // x: white blended into the light panel
    {'s', {244, 243, 247}},  // s: the light panel a level or three off
    {'g', {150, 150, 150}}, {'b', {0x20, 0x20, 0x60}}, {'h', {0x30, 0x30, 0x30}},  // h: a dark-bar shadow
};

// Rows of letters; '.' is the ground.
Picture drawn(const std::vector<std::string>& rows, Rgb ground) {
  Picture p{static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), {}};
  for (const std::string& row : rows) {
    for (char c : row) p.pixels.push_back(c == '.' ? ground : kInk.at(c));
  }
  return p;
}

TEST(Contrast, LuminanceRatiosMatchTheWcagFigures) {
  struct Case {
    Rgb a, b;
    double ratio;
  } cases[] = {
      {kWhite, {0, 0, 0}, 21.0},
      {kWhite, kWhite, 1.0},
      {kWhite, {0x76, 0x76, 0x76}, 4.54},  // the lightest grey that passes AA on white
      {kWhite, {148, 148, 148}, 3.03},
      {kWhite, {149, 149, 149}, 2.99},
      {kXfceLight, kWhite, 1.09},
      {{255, 0, 0}, kWhite, 4.00},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(mvtest::contrastRatio(c.a, c.b), c.ratio, 0.01);
    EXPECT_DOUBLE_EQ(mvtest::contrastRatio(c.a, c.b), mvtest::contrastRatio(c.b, c.a));
  }
}

TEST(Contrast, AnIconReadsWhenMostOfItsPixelsStandOut) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    Rgb ground;
    int pixels, standingOut;
    bool reads;
  } cases[] = {
      {"white drawing on Xfce's light panel", {"....", ".WW.", ".WW.", "...."}, kXfceLight, 4, 0, false},
      {"dark drawing on the light panel", {"....", ".DD.", ".DD.", "...."}, kXfceLight, 4, 4, true},
      {"white drawing on a dark bar", {"....", ".WW.", ".WW.", "...."}, kDarkBar, 4, 4, true},
      {"an outline mostly blended into the panel", {"xxxx", "x..x", "xDDx", "...."}, kXfceLight, 10, 2, false},
      {"half of it standing out is not most", {"xxDD", "...."}, kXfceLight, 4, 2, false},
      {"a grey just under 3:1 on white", {"gg", "gg"}, kWhite, 4, 0, false},
      {"a dark-blue drawing with a shadow on a dark bar", {"bbWW", "hhWW"}, kDarkBar, 8, 4, false},
      {"nothing drawn", {"....", "...."}, kXfceLight, 0, 0, false},
      {"a translucent panel's own shading is panel", {"s.DD", "s.DD"}, kXfceLight, 4, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture p = drawn(c.rows, c.ground);
    mvtest::IconContrast got = mvtest::iconContrast(p, c.ground, {0, 0, p.width, p.height});
    EXPECT_EQ(got.pixels, c.pixels);
    EXPECT_EQ(got.standingOut, c.standingOut);
    EXPECT_EQ(got.reads(), c.reads) << mvtest::describe(got);
  }
}

// A panel drawn in a gradient: each pixel is weighed against the panel
// there, not against one colour, and only the area asked for counts.
TEST(Contrast, AgainstThePanelBehindPixelByPixel) {
  Picture behind{3, 2, {{200, 200, 200}, {220, 220, 220}, {240, 240, 240}, {200, 200, 200}, {220, 220, 220}, kWhite}};
  Picture withIcon = behind;
  withIcon.pixels[0] = {0, 0, 0};
  withIcon.pixels[1] = {232, 232, 232};  // another shade, barely apart from the ground there
  withIcon.pixels[5] = {0, 0, 0};        // outside the area below
  mvtest::IconContrast got = mvtest::iconContrast(withIcon, behind, {0, 0, 2, 2});
  EXPECT_EQ(got.pixels, 2);
  EXPECT_EQ(got.standingOut, 1);
  EXPECT_FALSE(got.reads());
  EXPECT_EQ(mvtest::iconContrast(withIcon, behind, {0, 0, 3, 2}).standingOut, 2);
  // An area past the picture's edge is cut to it.
  EXPECT_EQ(mvtest::iconContrast(withIcon, behind, {-5, -5, 100, 100}).pixels, 3);
}

TEST(Contrast, FindsWhereTheIconCameAndThePanelsGround) {
  Picture before = drawn({"......", "......", "......"}, kXfceLight);
  Picture after = drawn({"......", "...DW.", "....D."}, kXfceLight);
  Area got = mvtest::changedArea(before, after, {0, 0, 6, 3});
  EXPECT_EQ(got.left, 3);
  EXPECT_EQ(got.top, 1);
  EXPECT_EQ(got.width, 2);
  EXPECT_EQ(got.height, 2);
  EXPECT_TRUE(mvtest::changedArea(before, after, {0, 0, 3, 3}).empty());
  EXPECT_TRUE(mvtest::changedArea(before, before, {0, 0, 6, 3}).empty());
  EXPECT_EQ(mvtest::commonest(after, {0, 0, 6, 3}), kXfceLight);
  EXPECT_EQ(mvtest::commonest(after, {3, 1, 2, 1}), kInk.at('D'));  // a tie goes to the lower colour
}

TEST(Contrast, ReadsOnlyWellFormedPpm) {
  const std::string pixels = std::string("\xff\x00\x00\x00\x00\xff", 6);
  auto p = mvtest::parsePpm("P6\n2 1\n255\n" + pixels);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width, 2);
  EXPECT_EQ(p->height, 1);
  EXPECT_EQ(p->at(0, 0), (Rgb{255, 0, 0}));
  EXPECT_EQ(p->at(1, 0), (Rgb{0, 0, 255}));
  for (const std::string& bad : {std::string("P5\n2 1\n255\n") + pixels, "P6\n2 1\n255\n" + pixels.substr(0, 5),
                                 "P6\n2 1\n65535\n" + pixels, "P6\n-2 1\n255\n" + pixels, std::string("P6\n2"),
                                 std::string("P6 99999999999 1 255 ")}) {
    EXPECT_FALSE(mvtest::parsePpm(bad)) << bad.substr(0, 12);
  }
}

}  // namespace

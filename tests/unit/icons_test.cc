// The status icons carried in the program.
#include "statusitem/icons.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// PNG stores integers most significant byte first. The inner cast to unsigned char stops a byte of
// 0x80 or more from being sign-extended; bytes 00 00 00 24 give 36.
unsigned readU32(std::string_view png, size_t at) {
  auto b = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(png[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

TEST(StatusIcons, AreThirtySixSquareRgbaPngs) {
  for (const mv::StatusIcon* icon : {&mv::connectedIcon(), &mv::notConnectedIcon()}) {
    for (std::string_view png : {icon->templatePng, icon->lightPng}) {
      SCOPED_TRACE(std::string(icon->name));
      // The signature (8 bytes) and the whole IHDR chunk (25) make 33, so the fixed offsets read
      // below stay in range.
      ASSERT_GT(png.size(), 33u);
      EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
      EXPECT_EQ(png.substr(12, 4), "IHDR");
      EXPECT_EQ(readU32(png, 16), 36u);  // width
      EXPECT_EQ(readU32(png, 20), 36u);  // height
      EXPECT_EQ(png[24], 8);             // bits per channel
      EXPECT_EQ(png[25], 6);             // RGBA
    }
  }
  EXPECT_NE(mv::connectedIcon().name, mv::notConnectedIcon().name);
  EXPECT_NE(mv::connectedIcon().templatePng, mv::notConnectedIcon().templatePng);
}

}  // namespace

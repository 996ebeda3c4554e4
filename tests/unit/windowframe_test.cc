// The main window's saved frame: read back as written, and a damaged or
// partial entry reads as none.
#include "native/console/windowframe.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace {

using mv::native::loadWindowFrame;
using mv::native::saveWindowFrame;
using mv::native::WindowFrame;

TEST(WindowFrame, SavedFramesComeBackByName) {
  mvtest::TempDir dir;
  EXPECT_FALSE(loadWindowFrame(dir.path(), "Mirravel main window"));
  saveWindowFrame(dir.path(), "Mirravel main window", {10, 20, 1200, 840});
  saveWindowFrame(dir.path(), "other", {1, 2, 3, 4});
  // Saving this name again after "other" was added must replace its first values, so x reads -5
  // and not 10; a negative position is valid.
  saveWindowFrame(dir.path(), "Mirravel main window", {-5, 30, 800, 600});
  auto frame = loadWindowFrame(dir.path(), "Mirravel main window");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->x, -5);
  EXPECT_EQ(frame->y, 30);
  EXPECT_EQ(frame->width, 800);
  EXPECT_EQ(frame->height, 600);
  // The last save was for the first name, so this fails if saving one frame drops the others.
  ASSERT_TRUE(loadWindowFrame(dir.path(), "other"));
  EXPECT_EQ(loadWindowFrame(dir.path(), "other")->width, 3);
}

TEST(WindowFrame, DamagedEntriesReadAsNone) {
  // In order: no key file at all, height missing, width not a number, and a complete entry whose
  // width of 0 is refused.
  const char* texts[] = {
      "not a key file \x01",
      "[Mirravel main window]\nx=1\ny=2\nwidth=300\n",
      "[Mirravel main window]\nx=1\ny=2\nwidth=abc\nheight=4\n",
      "[Mirravel main window]\nx=1\ny=2\nwidth=0\nheight=400\n",
  };
  for (const char* text : texts) {
    mvtest::TempDir dir;
    // The temporary stream closes when this statement ends, so the text is written before the
    // load.
    std::ofstream(dir.file("window-frames")) << text;
    EXPECT_FALSE(loadWindowFrame(dir.path(), "Mirravel main window")) << text;
  }
}

}  // namespace

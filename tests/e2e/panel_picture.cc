/*
 * Loads a picture file into plain RGB pixels and checks with gtest that an icon stands out from
 * its panel. The overload taking a file name loads the picture and passes it to the one taking
 * pixels, which compares the icon with the panel's commonest colour.
 */
#include "panel_picture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace e2e {

std::optional<mvtest::Picture> loadPicture(const std::string& file) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  if (!pixbuf) return std::nullopt;
  mvtest::Picture p{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
  const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
  const bool rgb = gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB &&
                   gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 && channels >= 3;
  if (rgb) {
    p.pixels.reserve(static_cast<std::size_t>(p.width) * p.height);
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        // Rows lie stride bytes apart, padding included: with a stride of 12 and 3 channels, pixel
        // (2, 1) starts at byte 18. An alpha byte is stepped over.
        const guchar* px = data + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * channels;
        p.pixels.push_back({px[0], px[1], px[2]});
      }
    }
  }
  // The pixels are copied by now; data points into the pixbuf.
  g_object_unref(pixbuf);
  if (!rgb) return std::nullopt;
  return p;
}

void expectIconReads(const std::string& name, const mvtest::Picture& picture, mvtest::Area icon, mvtest::Area panel) {
  const mvtest::Rgb ground = mvtest::commonest(picture, panel);
  const mvtest::IconContrast contrast = mvtest::iconContrast(picture, ground, icon);
  std::printf("%s: icon on the panel's rgb(%d,%d,%d): %s\n", name.c_str(), ground.r, ground.g, ground.b,
              mvtest::describe(contrast).c_str());
  EXPECT_TRUE(contrast.reads()) << name << ": the icon does not stand out from the panel: "
                                << mvtest::describe(contrast);
}

void expectIconReads(const std::string& pictureFile, mvtest::Area icon, mvtest::Area panel) {
  std::optional<mvtest::Picture> picture = loadPicture(pictureFile);
  // ASSERT leaves this function only, and the caller's test goes on.
  ASSERT_TRUE(picture) << "no picture in " << pictureFile;
  expectIconReads(pictureFile, *picture, icon, panel);
}

}  // namespace e2e

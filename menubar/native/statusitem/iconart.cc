/*
 * Turns a status icon's PNG into the art a panel gets, using gdk-pixbuf to decode, scale and
 * encode. makeIconArt decodes the chosen drawing to Pixels, adds halo and dot at full size, then
 * encodes the result and scales it for the pixmaps. A failed step gives empty Pixels or an empty
 * string, which callers test for.
 */
#include "native/statusitem/iconart.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "native/glibptr.h"

namespace mv::native {

namespace {

Pixels fromPixbuf(GdkPixbuf* pixbuf) {
  // Either branch yields a reference that rgba must release, so a borrowed pixbuf gets an extra
  // one.
  GRef<GdkPixbuf> rgba(gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                        : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
  if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8 || gdk_pixbuf_get_n_channels(rgba.get()) != 4)
    return {};
  Pixels out;
  out.width = gdk_pixbuf_get_width(rgba.get());
  out.height = gdk_pixbuf_get_height(rgba.get());
  int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guchar* bytes = gdk_pixbuf_read_pixels(rgba.get());
  out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
  // Copied row by row because a pixbuf's stride may exceed width * 4, while Pixels has no padding.
  for (int y = 0; y < out.height; ++y)
    std::memcpy(out.at(0, y), bytes + static_cast<size_t>(y) * stride, out.width * 4);
  return out;
}

GRef<GdkPixbuf> toPixbuf(const Pixels& pixels) {
  // g_bytes_new copies the pixels, so the pixbuf may outlive them.
  GBytesRef bytes(g_bytes_new(pixels.rgba.data(), pixels.rgba.size()));
  return GRef<GdkPixbuf>(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, pixels.width,
                                                   pixels.height, pixels.width * 4));
}

}  // namespace

Pixels decodePng(std::string_view png) {
  GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return {};
  bool ok =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  // Close stands before && so that it runs even after a failed write; it also reports a PNG cut
  // short.
  ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  return pixbuf ? fromPixbuf(pixbuf) : Pixels{};
}

std::string encodePng(const Pixels& pixels) {
  if (!pixels.valid()) return {};
  GRef<GdkPixbuf> pixbuf = toPixbuf(pixels);
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!pixbuf || !gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", nullptr, nullptr)) return {};
  std::string out(buffer, size);
  g_free(buffer);
  return out;
}

Pixels scaledTo(const Pixels& pixels, int size) {
  if (!pixels.valid()) return {};
  GRef<GdkPixbuf> pixbuf = toPixbuf(pixels);
  GRef<GdkPixbuf> scaled(gdk_pixbuf_scale_simple(pixbuf.get(), size, size, GDK_INTERP_HYPER));
  return scaled ? fromPixbuf(scaled.get()) : Pixels{};
}

IconArt makeIconArt(std::string_view blackPng, std::string_view whitePng, IconDrawing drawing, bool listening) {
  Pixels base = decodePng(drawing == IconDrawing::Light ? whitePng : blackPng);
  if (!base.valid()) return {};
  // The halo a pixel wide at a 16-pixel icon's scale, drawn at full size.
  if (drawing == IconDrawing::Haloed) base = haloed(base, std::max(1, base.width / 16));
  // Drawn after the halo, so the dot's ring gets none.
  if (listening) base = withListeningDot(base);
  IconArt art;
  art.png = encodePng(base);
  // A size that fails to scale still adds an empty entry, keeping sizes in step with kPixmapSizes.
  for (int size : kPixmapSizes)
    art.sizes.push_back(size == base.width && size == base.height ? base : scaledTo(base, size));
  return art;
}

}  // namespace mv::native

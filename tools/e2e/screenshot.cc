// Saves what an X screen shows as a PNG: the whole screen, or one window
// (with --window ID), as a person at that screen would see it.
//   mv-screenshot FILE.png [--window ID]
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--window") == 0)) {
    std::fprintf(stderr, "usage: %s FILE.png [--window ID]\n", argv[0]);
    return 2;
  }
  gdk_set_allowed_backends("x11");
  if (!gdk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "mv-screenshot: cannot open the display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  int x = 0, y = 0;
  int width = gdk_window_get_width(root), height = gdk_window_get_height(root);
  if (argc == 4) {
    // A window is cut out of the root window, so that whatever lies on top
    // of it (a menu, a dialog) is in the picture as it is on the screen.
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* window = gdk_x11_window_foreign_new_for_display(display, std::strtoul(argv[3], nullptr, 0));
    if (!window) {
      std::fprintf(stderr, "mv-screenshot: no window %s\n", argv[3]);
      return 1;
    }
    gdk_window_get_origin(window, &x, &y);
    width = gdk_window_get_width(window);
    height = gdk_window_get_height(window);
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, x, y, width, height);
  GError* error = nullptr;
  if (!pixbuf || !gdk_pixbuf_save(pixbuf, argv[1], "png", &error, nullptr)) {
    std::fprintf(stderr, "mv-screenshot: %s\n", error ? error->message : "cannot read the screen");
    return 1;
  }
  return 0;
}

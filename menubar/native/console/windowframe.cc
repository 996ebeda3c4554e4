/*
 * Keeps window frames in one key file, a group for each window name with integer keys for position
 * and size. Loading hands back a frame only when all four keys read well and the size is positive.
 * Saving reads the file first, changes one group and writes everything back, so frames under other
 * names survive.
 */
#include "native/console/windowframe.h"

#include <glib.h>

#include "native/glibptr.h"

namespace mv::native {

namespace {

std::string framesFile(const std::string& folder) { return folder + "/window-frames"; }

}  // namespace

std::optional<WindowFrame> loadWindowFrame(const std::string& folder, const std::string& name) {
  if (folder.empty()) return std::nullopt;
  GKeyFileRef owned(g_key_file_new());
  GKeyFile* file = owned.get();
  std::optional<WindowFrame> frame;
  if (g_key_file_load_from_file(file, framesFile(folder).c_str(), G_KEY_FILE_NONE, nullptr)) {
    GErrorSlot error;
    WindowFrame f;
    f.x = g_key_file_get_integer(file, name.c_str(), "x", error.out());
    // out() clears the slot, so each read waits on the check before it; otherwise a good height
    // would wipe out the error of a bad x.
    if (!error) f.y = g_key_file_get_integer(file, name.c_str(), "y", error.out());
    if (!error) f.width = g_key_file_get_integer(file, name.c_str(), "width", error.out());
    if (!error) f.height = g_key_file_get_integer(file, name.c_str(), "height", error.out());
    if (!error && f.width > 0 && f.height > 0) frame = f;
  }
  return frame;
}

void saveWindowFrame(const std::string& folder, const std::string& name, const WindowFrame& frame) {
  if (folder.empty()) return;
  GKeyFileRef owned(g_key_file_new());
  GKeyFile* file = owned.get();
  std::string path = framesFile(folder);
  // When no file exists yet this fails unheeded, and the save starts from an empty key file.
  g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
  g_key_file_set_integer(file, name.c_str(), "x", frame.x);
  g_key_file_set_integer(file, name.c_str(), "y", frame.y);
  g_key_file_set_integer(file, name.c_str(), "width", frame.width);
  g_key_file_set_integer(file, name.c_str(), "height", frame.height);
  gsize length = 0;
  GText text(g_key_file_to_data(file, &length, nullptr));
  // Written whole and renamed into place; a failure keeps the old frame.
  g_file_set_contents_full(path.c_str(), text.get(), static_cast<gssize>(length), G_FILE_SET_CONTENTS_CONSISTENT,
                           0644, nullptr);
}

}  // namespace mv::native

// The main window's frame, saved under its name so the next run opens it
// where the user left it.
#pragma once

#include <optional>
#include <string>

namespace mv::native {

struct WindowFrame {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Kept in folder/"window-frames"; a missing or damaged entry reads as none.
std::optional<WindowFrame> loadWindowFrame(const std::string& folder, const std::string& name);
void saveWindowFrame(const std::string& folder, const std::string& name, const WindowFrame& frame);

}  // namespace mv::native

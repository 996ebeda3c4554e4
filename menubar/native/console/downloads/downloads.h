// Downloads of every console window, main and popup alike: saved straight
// into the Downloads folder, announced to the logic and the desktop.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace mv::native {

// Handles every download the context starts. Main thread.
void watchDownloads(WebKitWebContext* context);

// Where downloads go; empty (the default) for the user's Downloads folder.
void setDownloadsFolder(const std::string& folder);
// The recent-files list told of each download; empty (the default) for
// the desktop's own.
void setRecentFilesList(const std::string& file);

}  // namespace mv::native

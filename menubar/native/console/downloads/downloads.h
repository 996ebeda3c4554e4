// Downloads of every console window, main and popup alike: saved straight
// into the Downloads folder, announced to the logic and the desktop.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

namespace mv::native {

// Handles every download the context starts. Main thread.
void watchDownloads(WebKitWebContext* context);

// As the companion ends: no download starts any more, the running ones
// are cancelled (given up to settle to stop on the running loop) and
// their folders removed. Main thread.
void endDownloads(std::chrono::milliseconds settle = std::chrono::seconds(1));

// Removes, on a thread of its own, the work folders that a run killed
// before it could end its downloads left in the Downloads folder. Main
// thread.
void clearStaleDownloads();

// Where downloads go; empty (the default) for the user's Downloads folder.
void setDownloadsFolder(const std::string& folder);
// The recent-files list told of each download; empty (the default) for
// the desktop's own.
void setRecentFilesList(const std::string& file);

}  // namespace mv::native

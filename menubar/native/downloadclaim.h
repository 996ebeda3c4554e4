// Claiming a download's file in the Downloads folder: the name is chosen
// and the file created in one go, so that no file already there is ever
// replaced and no symbolic link planted there is ever followed.
#pragma once

#include <string>

namespace mv::native {

struct DownloadClaim {
  std::string path;   // the file claimed, empty on failure
  std::string error;  // why nothing was claimed
};

// WebKit writes a download into a work file, its name with this suffix,
// and moves it over the destination when done.
inline constexpr char kWorkSuffix[] = ".wkdownload";

// Chooses the name (downloadName) and creates, exclusively and without
// following links, both the file and its work file, empty, mode 0644.
DownloadClaim claimDownload(const std::string& folder, const std::string& suggested);

// Removes a work file left by a claim, when it is still there.
void releaseWorkFile(const std::string& path);

// The folder for downloads: the user's XDG Downloads folder, else
// ~/Downloads; created when missing. Empty when there is none.
std::string userDownloadsFolder();

}  // namespace mv::native

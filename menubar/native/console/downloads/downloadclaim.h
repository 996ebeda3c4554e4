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
// and moves it over the destination when done. Finding that file already
// there, GLib first moves it aside to the backup name, with "~".
inline constexpr char kWorkSuffix[] = ".wkdownload";
inline constexpr char kBackupSuffix[] = ".wkdownload~";

// Chooses the name (downloadName) and creates, exclusively and without
// following links, the file, its work file and the work file's backup,
// all empty, mode 0644. WebKit would otherwise follow a link planted at
// the work file's name, and GLib replace a file at the backup's.
DownloadClaim claimDownload(const std::string& folder, const std::string& suggested);

// Removes what a claim left beside the file, where it is still the empty
// file the claim made.
void releaseWorkFile(const std::string& path);

// The folder for downloads: the user's XDG Downloads folder, else
// ~/Downloads; created when missing. Empty when there is none.
std::string userDownloadsFolder();

}  // namespace mv::native

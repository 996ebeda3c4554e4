// Where a download is written while it runs, and how it then takes its
// name in the Downloads folder. WebKit writes into a private folder of
// ours beside the user's files, under a short name, so that its work file
// ("NAME.wkdownload") never meets a file of the user's or one we left
// behind, and a long name never grows past the file-name limit. The
// finished file is then moved to its name without replacing anything.
//
// The move is renameat2(RENAME_NOREPLACE), a hard link where the file system
// cannot, to the next free name when the name was taken meanwhile.
//
// A running download holds a lock on its folder, so that a folder left by a
// run that was killed is told from one in use (by another instance, or on
// a home shared over the network) and only the former is cleared.
#pragma once

#include <memory>
#include <string>

namespace mv::native {

struct DownloadWork {
  std::string folder;  // the private folder, mode 0700; empty on failure
  std::string file;    // the file WebKit writes, inside that folder
  std::string error;   // why there is none
  std::shared_ptr<void> lock;  // the folder's lock, let go with the last copy
};

struct DownloadClaim {
  std::string path;   // the saved file, empty on failure
  std::string error;  // why nothing was saved
};

// Makes a fresh private folder in downloads for one download; suggested
// names the download in an error.
DownloadWork startDownloadWork(const std::string& downloads, const std::string& suggested);

// Moves the finished file to downloads under downloadName(suggested),
// never over an existing name (a link, dangling or not, counts): when a
// name is taken meanwhile, the next free one is chosen. Fails when the
// name with 999 is taken too, or the name is too long once numbered.
// The private folder is removed either way.
DownloadClaim finishDownloadWork(const DownloadWork& work, const std::string& downloads,
                                 const std::string& suggested);

// Removes the private folder and whatever WebKit left in it.
void dropDownloadWork(const DownloadWork& work);

// Removes the private folders in downloads that no running download holds,
// with what WebKit left in them; returns how many. Only real folders of
// ours by name and owner are touched, never what a link points to.
int clearStaleDownloadWork(const std::string& downloads);

// The folder for downloads: the user's XDG Downloads folder, else
// ~/Downloads; created when missing. Empty when there is none.
std::string userDownloadsFolder();
// The same folder's path, made or not.
std::string userDownloadsPath();

}  // namespace mv::native

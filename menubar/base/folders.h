// The four folders every part of the companion uses, resolved once at start.
#pragma once

#include <string>
#include <string_view>

namespace mv {

struct Folders {
  std::string home;     // empty when it cannot be found: the others become relative
  std::string state;    // the hub state folder
  std::string log;      // home/Library/Logs/Mirravel
  std::string support;  // home/Library/Application Support/Mirravel
};

// HOME, else the password database's entry for this user, else empty.
std::string userHomeDir();

// Joins folder and name; an empty folder leaves the name relative.
std::string joinPath(const std::string& folder, const std::string& name);

Folders resolveFolders(const std::string& home, const std::string& stateDir);

// Writes data as the whole of path (mode 0644 when it is made); false on failure.
bool writeFile(const std::string& path, std::string_view data);

// Creates a folder with its missing parents, mode 0755; false on failure.
bool makeFolders(const std::string& path);

// Creates a folder with its missing parents; the folder itself is left
// to its owner alone (0700), whatever the umask. An existing folder with
// wider rights is narrowed. What it did: Failed, Made (or already private),
// or Narrowed, which the caller logs.
enum class PrivateFolder { Failed, Made, Narrowed };
PrivateFolder makePrivateFolder(const std::string& path);

}  // namespace mv

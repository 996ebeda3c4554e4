#pragma once

#include <string>

namespace devhub {

// Writes content to path through a temporary file in the same folder and a rename, so a
// reader sees either the old or the new file, never a part. Mode 0644. Error text on failure.
bool writeFileAtomically(const std::string& path, const std::string& content, std::string& error);

// Overwrites path in place with the first half of content: a half-written file on purpose.
bool writeTornFile(const std::string& path, const std::string& content, std::string& error);

// Creates the folder and its parents (0755); true when it exists afterwards.
bool makeFolder(const std::string& path, std::string& error);

bool readWholeFile(const std::string& path, std::string& out);

}  // namespace devhub

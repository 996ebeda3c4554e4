#pragma once

#include <string>

namespace devhub {

// Writes content to path through a temporary file in the same folder and a rename, so a
// reader sees either the old or the new file, never a part. Mode 0600. Error text on failure.
bool writeFileAtomically(const std::string& path, const std::string& content, std::string& error);

// Overwrites path in place with the first half of content: a half-written file on purpose. Mode 0600.
bool writeTornFile(const std::string& path, const std::string& content, std::string& error);

// Creates the folder (0700) and its parents (0755), or narrows it to its
// owner when others may enter: it holds the journal of every hub call, the
// sign-in codes among them. True when it exists and is private afterwards.
bool makePrivateFolder(const std::string& path, std::string& error);

bool readWholeFile(const std::string& path, std::string& out);

}  // namespace devhub

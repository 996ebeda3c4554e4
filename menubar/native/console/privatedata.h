// The web engine's files (under the support folder, its cache maybe elsewhere) are this user's alone:
// its data and cache folders 0700 and the cookie database 0600, whatever the
// umask, made before the engine opens them (SQLite gives its journal files
// the database's own rights).
#pragma once

#include <string>
#include <vector>

namespace mv::native {

struct PrivateData {
  std::string data;     // base/data
  std::string cache;    // the cache folder given, else base/cache
  std::string cookies;  // base/cookies.sqlite
  std::vector<std::string> narrowed;  // what was open to others before
};

PrivateData makePrivateData(const std::string& base, const std::string& cache = "");

}  // namespace mv::native

// A temporary folder, removed with everything in it when the test ends.
// Kept short so that socket paths inside it fit.
#pragma once

#include <string>

namespace mvtest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void writeText(const std::string& path, const std::string& text);
std::string readText(const std::string& path);
bool fileExists(const std::string& path);
// Writes an executable shell script.
void writeScript(const std::string& path, const std::string& body);

}  // namespace mvtest

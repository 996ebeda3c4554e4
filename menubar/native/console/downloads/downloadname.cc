#include "native/console/downloads/downloadname.h"

namespace mv::native {

namespace {

// As a path's last element: trailing "/" ignored, "" when nothing is left.
std::string lastElement(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "";
  size_t slash = path.rfind('/', end);
  size_t begin = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(begin, end + 1 - begin);
}

}  // namespace

std::string downloadName(const std::string& suggested, const std::function<bool(const std::string&)>& exists) {
  std::string name = lastElement(suggested);
  for (char& c : name) {
    if (c == ':') c = '-';
  }
  if (name.empty() || name.front() == '.') name = "download" + name;
  // The extension follows the last "."; the name never begins with one here.
  size_t dot = name.rfind('.');
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
  std::string candidate = name;
  for (int n = 2; exists(candidate) && n < 1000; ++n) {
    candidate = base + " (" + std::to_string(n) + ")" + (extension.empty() ? "" : "." + extension);
  }
  return candidate;
}

}  // namespace mv::native

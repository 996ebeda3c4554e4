#include "support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace mvtest {
namespace {

void removeTree(const std::string& path) {
  std::error_code ec;
  // Read-only folders made by a test must not keep it from being removed.
  for (auto& entry : std::filesystem::recursive_directory_iterator(path, ec)) {
    if (entry.is_directory(ec)) ::chmod(entry.path().c_str(), 0755);
  }
  std::filesystem::remove_all(path, ec);
}

// Every folder made in this process is removed once more when it exits: a
// test that keeps its world alive on purpose, or a helper process (the web
// engine's) that writes into a folder after its test removed it, must not
// leave it behind. Never destroyed, so that it outlives every test.
std::mutex made_mu;
std::vector<std::string>* made = nullptr;

void removeAllMade() {
  std::lock_guard<std::mutex> lock(made_mu);
  for (const std::string& path : *made) removeTree(path);
}

void remember(const std::string& path) {
  std::lock_guard<std::mutex> lock(made_mu);
  if (!made) {
    made = new std::vector<std::string>;
    std::atexit(removeAllMade);
  }
  made->push_back(path);
}

}  // namespace

TempDir::TempDir() {
  char templ[] = "/tmp/mvt-XXXXXX";
  if (!::mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
  remember(path_);
}

TempDir::~TempDir() { removeTree(path_); }

void writeText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void writeScript(const std::string& path, const std::string& body) {
  writeText(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

}  // namespace mvtest

// No program or module of the build tree looks for libraries in the folder
// it is started from: an empty or relative entry in a RUNPATH or RPATH is
// the working folder, where anyone may have planted a library.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kBin = MV_BIN_DIR;

bool isElf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  return in && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

// The RUNPATH and RPATH values readelf shows for path, each as "RUNPATH=...".
std::vector<std::string> searchPaths(const fs::path& path) {
  std::vector<std::string> out;
  std::string command = "readelf -d '" + path.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {"readelf did not start"};
  static const std::regex entry(R"(\((RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*)\])");
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    std::cmatch m;
    if (std::regex_search(line, m, entry)) out.push_back(m[1].str() + "=" + m[2].str());
  }
  if (::pclose(pipe) != 0) out.push_back("readelf failed");
  return out;
}

// An entry that names the working folder: empty, or not from the root or
// the file's own folder.
bool namesTheWorkingFolder(const std::string& value) {
  size_t from = 0;
  for (;;) {
    size_t colon = value.find(':', from);
    std::string part = value.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
    if (part.empty() || (part[0] != '/' && part.rfind("$ORIGIN", 0) != 0 && part.rfind("${ORIGIN}", 0) != 0)) {
      return true;
    }
    if (colon == std::string::npos) return false;
    from = colon + 1;
  }
}

TEST(LibraryPaths, TheEntryReadingTellsTheWorkingFolder) {
  struct Row {
    const char* value;
    bool bad;
  };
  for (const Row& row : {Row{"$ORIGIN", false}, Row{"/usr/lib/x:$ORIGIN/../lib", false}, Row{"${ORIGIN}", false},
                         Row{"", true}, Row{":::::::", true}, Row{"$ORIGIN:", true}, Row{":/usr/lib", true},
                         Row{"/a::/b", true}, Row{"lib", true}, Row{"./lib", true}}) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(namesTheWorkingFolder(row.value), row.bad);
  }
}

TEST(LibraryPaths, NoProgramOrModuleOfTheBuildLooksInTheWorkingFolder) {
  fs::path build = fs::path(kBin).parent_path();
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(kBin)) {
    if (entry.is_regular_file() && isElf(entry.path())) files.push_back(entry.path());
  }
  for (const auto& entry : fs::recursive_directory_iterator(build, fs::directory_options::skip_permission_denied)) {
    const std::string name = entry.path().filename().string();
    bool library = name.size() > 3 && (name.ends_with(".so") || name.find(".so.") != std::string::npos);
    if (entry.is_regular_file() && library && !entry.path().string().starts_with(kBin) && isElf(entry.path())) {
      files.push_back(entry.path());
    }
  }
  ASSERT_GT(files.size(), 5u) << "the build tree holds no programs";
  bool sawInstance = false;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    for (const std::string& found : searchPaths(file)) {
      std::string value = found.substr(found.find('=') + 1);
      EXPECT_FALSE(namesTheWorkingFolder(value)) << found;
    }
    if (file.filename() == "mirravel-instance.so") {
      sawInstance = true;
      // It finds the package's own RE2 beside itself, in the build as installed.
      EXPECT_EQ(searchPaths(file), std::vector<std::string>{"RUNPATH=$ORIGIN"});
    }
  }
  EXPECT_TRUE(sawInstance);
}

}  // namespace

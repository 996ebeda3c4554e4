// Every include of ours in menubar/ against the table of layers in
// docs/architecture.md, so the table says what the code does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = MV_SOURCE_DIR;

std::string readText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Folder → the folders it may include ("*" for every one). Rows of the
// table read "| `hub/` | what it holds | `base/`, `faces/` |".
std::map<std::string, std::set<std::string>> layerTable() {
  std::map<std::string, std::set<std::string>> table;
  std::istringstream doc(readText(kSource / "docs/architecture.md"));
  const std::regex row(R"(^\| `([a-z]+)/` \|[^|]*\| ([^|]*) \|$)");
  const std::regex folder("`([a-z]+)/`");
  for (std::string line; std::getline(doc, line);) {
    std::smatch m;
    // The pattern must cover the whole line, so prose, the heading row and the separator row are
    // passed over.
    if (!std::regex_match(line, m, row)) continue;
    // A copy that outlives the loop below: the regex iterator keeps pointers into the string it
    // walks.
    std::string allowed = m[2];
    // The entry is made even when the last cell names no folder, so such a row still counts as a
    // row with nothing allowed.
    std::set<std::string>& sees = table[m[1]];
    if (allowed.find("everything") != std::string::npos) sees.insert("*");
    // A cell holding `base/`, `faces/` adds "base" and "faces", without backticks or slash.
    for (std::sregex_iterator it(allowed.begin(), allowed.end(), folder), end; it != end; ++it) {
      sees.insert((*it)[1]);
    }
  }
  return table;
}

struct Include {
  std::string file;  // relative to menubar/
  std::string target;
};

std::vector<Include> oursIncludes() {
  std::vector<Include> found;
  // Only quoted includes match; those in angle brackets are taken as not ours.
  const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
  const fs::path root = kSource / "menubar";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string ext = entry.path().extension();
    if (ext != ".h" && ext != ".cc") continue;
    std::istringstream text(readText(entry.path()));
    for (std::string line; std::getline(text, line);) {
      std::smatch m;
      if (std::regex_search(line, m, include)) {
        found.push_back({fs::relative(entry.path(), root).string(), m[1]});
      }
    }
  }
  return found;
}

// "hub/a.h" gives "hub". Without a slash find returns npos and the whole string comes back, so a
// file directly in menubar/ stands for itself.
std::string topFolder(const std::string& path) { return path.substr(0, path.find('/')); }

TEST(Layers, TheTableNamesEveryFolder) {
  auto table = layerTable();
  ASSERT_FALSE(table.empty()) << "no table of layers in docs/architecture.md";
  for (const auto& entry : fs::directory_iterator(kSource / "menubar")) {
    if (!entry.is_directory()) continue;
    std::string name = entry.path().filename();
    EXPECT_TRUE(table.count(name)) << "menubar/" << name << "/ has no row in docs/architecture.md";
  }
}

TEST(Layers, EveryIncludeIsOneTheTableAllows) {
  auto table = layerTable();
  auto includes = oursIncludes();
  // A walk that found nothing would let the loop below pass without checking anything.
  ASSERT_GT(includes.size(), 100u);  // the walk found the sources
  for (const Include& inc : includes) {
    SCOPED_TRACE("menubar/" + inc.file + " includes \"" + inc.target + "\"");
    std::string from = topFolder(inc.file), to = topFolder(inc.target);
    EXPECT_EQ(inc.target.find(".."), std::string::npos) << "written from menubar/, without ..";
    // Without this stop, a target with no row would also fail the permission check below and be
    // reported twice.
    if (!table.count(to)) {
      ADD_FAILURE() << "not a folder of menubar/: includes are written from menubar/";
      continue;
    }
    // A folder without a row gets an empty set here, so it may include only itself.
    const std::set<std::string>& sees = table[from];
    EXPECT_TRUE(to == from || sees.count("*") || sees.count(to))
        << "menubar/" << from << "/ may not include " << to << "/";
  }
}

// Does not consult the table, so these two rules hold even if a row is changed to allow more.
TEST(Layers, NothingIncludesTheTopAndBaseIncludesNothingOfOurs) {
  for (const Include& inc : oursIncludes()) {
    std::string from = topFolder(inc.file), to = topFolder(inc.target);
    if (from == "app") continue;
    EXPECT_NE(to, "app") << "menubar/" << inc.file << " includes " << inc.target;
    if (from == "base") {
      EXPECT_EQ(to, "base") << "menubar/" << inc.file << " includes " << inc.target;
    }
  }
}

}  // namespace

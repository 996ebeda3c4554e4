// The hub help page, byte for byte, and how it is written and opened.
#include "hub/watchdoghelp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace {

using mvtest::readText;
using mvtest::TempDir;

// The source folder is fixed at compile time, so the golden pages are found whatever folder the
// test binary is started from.
const std::string kGolden = std::string(MV_SOURCE_DIR) + "/tests/unit/golden/";

struct RecordingOpener : mv::Opener {
  std::vector<std::string> opened;
  void open(const std::string& path) override { opened.push_back(path); }
};

// The state folder is always .mirravel under the home, which leaves the face, the home and the XDG
// variables to decide where the log lies.
std::string logHelp(mv::FolderFace face, const std::string& home, const mv::XdgVars& vars = {}) {
  return mv::hubLogHelp(mv::resolveFolders(face, home, home + "/.mirravel", vars));
}

TEST(HubHelp, PageMatchesTheGoldenFiles) {
  EXPECT_EQ(mv::hubHelpPage(mv::kMacTexts, mv::launchdRestartHelp(), logHelp(mv::FolderFace::Mac, "/Users/ann")),
            readText(kGolden + "hub-not-running-launchd.html"));
  EXPECT_EQ(mv::hubHelpPage(mv::kLinuxTexts, mv::systemdRestartHelp(), logHelp(mv::FolderFace::Xdg, "/home/ann")),
            readText(kGolden + "hub-not-running-systemd.html"));
}

// The log's command names the folder the log is really in, typed as a
// person would type it in a shell.
TEST(HubHelp, TheLogCommandNamesTheLogFolderAsTyped) {
  struct Row {
    const char* name;
    mv::FolderFace face;
    std::string stateHome;
    std::string expected;
  };
  // The tilde stays outside the quotes because a shell expands it only when unquoted. With the
  // home /home/ann, "/home/ann/my st" shortens to ~/ and the rest, space included, goes into
  // single quotes. A quote inside ends the quoted text, adds an escaped quote and opens it again;
  // the dollar needs nothing more, as single quotes keep it literal.
  const Row rows[] = {
      {"mac", mv::FolderFace::Mac, "", "tail -n 50 ~/Library/Logs/Mirravel/hub.log"},
      {"xdg default", mv::FolderFace::Xdg, "", "tail -n 50 ~/.local/state/mirravel/hub.log"},
      {"state home in the home", mv::FolderFace::Xdg, "/home/ann/st", "tail -n 50 ~/st/mirravel/hub.log"},
      {"state home elsewhere", mv::FolderFace::Xdg, "/var/st", "tail -n 50 /var/st/mirravel/hub.log"},
      {"a space", mv::FolderFace::Xdg, "/home/ann/my st", "tail -n 50 ~/'my st/mirravel/hub.log'"},
      {"a quote and a dollar", mv::FolderFace::Xdg, "/home/ann/it's$x",
       "tail -n 50 ~/'it'\\''s$x/mirravel/hub.log'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    mv::XdgVars vars;
    vars.stateHome = row.stateHome;
    EXPECT_EQ(logHelp(row.face, "/home/ann", vars), row.expected);
  }
}

TEST(HubHelp, EscapingTouchesOnlyTheFiveCharacters) {
  // Each replacement itself begins with an ampersand, so a second pass over the result would spoil
  // it. The curly quotes, the dash and the ellipsis must come through as they are.
  EXPECT_EQ(mv::htmlEscape("a&b'c<d>e\"f “g” — …"), "a&amp;b&#39;c&lt;d&gt;e&#34;f “g” — …");
  // A command is escaped inside its block.
  std::string page = mv::hubHelpPage(mv::kLinuxTexts, "echo \"<x>\" && true", "tail");
  EXPECT_NE(page.find("<pre>echo &#34;&lt;x&gt;&#34; &amp;&amp; true</pre>"), std::string::npos);
}

TEST(HubHelp, ShowWritesThePageAndOpensIt) {
  TempDir dir;
  mv::Folders folders = mv::resolveFolders(dir.path(), dir.file("state"));
  ASSERT_TRUE(mv::makeFolders(folders.support));
  mv::Logger log(dir.file("menubar.log"));
  RecordingOpener opener;
  std::string page = folders.support + "/hub-not-running.html";
  // The page exists beforehand with other text and mode 0600, so the later checks prove that
  // showing the help replaces the content and also widens the mode of a file already there.
  mvtest::writeText(page, "old and longer than nothing");
  ::chmod(page.c_str(), 0600);

  // Twice: the same file is rewritten and opened again.
  mv::showHubHelp(folders, log, opener, mv::kLinuxTexts, "restart-it");
  mv::showHubHelp(folders, log, opener, mv::kLinuxTexts, "restart-it");
  EXPECT_EQ(readText(page), mv::hubHelpPage(mv::kLinuxTexts, "restart-it", mv::hubLogHelp(folders)));
  struct stat st {};
  ASSERT_EQ(::stat(page.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(opener.opened, (std::vector<std::string>{page, page}));

  // A folder that cannot take the file: logged, nothing opened.
  folders.support = dir.file("missing");
  // This folder was not made, so the page cannot be written, and the count stays at the two paths
  // recorded above.
  mv::showHubHelp(folders, log, opener, mv::kLinuxTexts, "restart-it");
  EXPECT_EQ(opener.opened.size(), 2u);
  EXPECT_NE(readText(dir.file("menubar.log"))
                .find("] hub watchdog: help page: open " + dir.file("missing") +
                      "/hub-not-running.html: No such file or directory\n"),
            std::string::npos);
}

}  // namespace

// Downloads from the console window into a Downloads folder of the test's
// own: the names they get, the files already there that they never
// replace, the links planted there that they never follow, and the events.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <nlohmann/json.hpp>

#include "native/console_fixture.h"
#include "native/console/downloads/downloads.h"
#include "native/console/windowstate.h"
#include "support/temp_dir.h"

namespace {

using mv::native::webState;
using mvtest::ConsoleWindow;
using mvtest::events;
using mvtest::readText;
using mvtest::writeText;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every test in the suite uses one hub process and one temporary folder, but gets its own empty
// Downloads and outside folders and a freshly loaded console page. A typical test plants files,
// calls download(), and then compares the returned event and the folder's contents with what it
// planted. The events list is cleared in the base SetUp, so counts of events start from zero in
// each test.
class ConsoleDownloads : public ConsoleWindow {
 protected:
  // Lives as long as the suite: made after the base suite is up and released last, once no window
  // is left and neither setter holds a path inside it.
  static inline std::unique_ptr<mvtest::TempDir> place;

  // Static suite functions hide the base's rather than override them, so the base must be called
  // by name. The folder is made even if the base found no display, since teardown runs either way.
  static void SetUpTestSuite() {
    ConsoleWindow::SetUpTestSuite();
    place = std::make_unique<mvtest::TempDir>();
    mv::native::setRecentFilesList(place->file("recent.xbel"));
  }

  // The base goes first because it closes the windows; the paths are dropped next, and only then
  // the folder they point into.
  static void TearDownTestSuite() {
    ConsoleWindow::TearDownTestSuite();
    mv::native::setDownloadsFolder("");
    mv::native::setRecentFilesList("");
    place.reset();
  }

  void SetUp() override {
    ConsoleWindow::SetUp();
    // The base's skip returns only from the base SetUp, so this function goes on running and has
    // to stop by itself when there is no bridge.
    if (!bridge) return;
    fs::remove_all(folder());
    fs::remove_all(place->file("outside"));
    fs::create_directories(folder());
    fs::create_directories(place->file("outside"));
    // Set again for each test, because the full disk test and the refusing folder test point it
    // elsewhere and leave it so.
    mv::native::setDownloadsFolder(folder());
    showConsole(origin + "/", origin);
  }

  static std::string folder() { return place->file("Downloads"); }

  // Downloads /nav/file under the suggested name; the event that ends it.
  static std::pair<std::string, std::string> download(const std::string& name) {
    // Counted before the navigation starts, so that an ending event from an earlier download in
    // the same test can't satisfy the wait below.
    size_t ended = countOf("downloaded") + countOf("download-failed");
    std::string url = "/nav/file?name=" + name;
    // Two layers of quoting: dump() turns the name into a JavaScript string literal, then
    // encodeURIComponent makes it one query value. So "../" travels as "..%2F" and a tab as "%09",
    // and neither changes the path of the request.
    eval("location.href = '/nav/file?name=' + encodeURIComponent(" + nlohmann::json(name).dump() + "); return 0");
    pumpUntil([&] { return countOf("downloaded") + countOf("download-failed") > ended; }, 15s);
    // Searched from the back, since the list also holds this test's earlier downloads and the
    // answers to eval.
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->first == "downloaded" || it->first == "download-failed") return *it;
    }
    // Reached only if the test has recorded no ending event at all; "none" matches neither event
    // name, so the caller's check fails.
    return {"none", ""};
  }

  // Sorted because a directory iterator gives no fixed order, and callers compare whole lists. Dot
  // names are included, and a subfolder counts as one entry whatever it holds.
  static std::vector<std::string> folderNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ConsoleDownloads, NamesChosenBesideTheFilesThere) {
  struct Case {
    std::string suggested;
    std::vector<std::string> present;
    std::string chosen;
  };
  // The number starts at 2 and goes before the last dot. With "report.pdf" and "report (2).pdf"
  // present, the first free name is "report (3).pdf"; "archive.tar.gz" splits into "archive.tar"
  // and ".gz"; "notes" has no dot, so the number goes at the end.
  const Case cases[] = {
      {.suggested = "report.pdf", .present = {"report.pdf", "report (2).pdf"}, .chosen = "report (3).pdf"},
      {.suggested = "notes", .present = {"notes"}, .chosen = "notes (2)"},
      // WebKit itself suggests "a_b.txt" for "a:b.txt".
      {.suggested = "a:b.txt", .present = {}, .chosen = "a_b.txt"},
      // WebKit itself drops the leading dot: it suggests "env".
      {.suggested = ".env", .present = {"env"}, .chosen = "env (2)"},
      {.suggested = "archive.tar.gz", .present = {"archive.tar.gz"}, .chosen = "archive.tar (2).gz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suggested);
    // Emptied for each case, or the files of one case would push the next one to a higher number.
    fs::remove_all(folder());
    fs::create_directories(folder());
    for (const std::string& p : c.present) writeText(folder() + "/" + p, "old " + p);
    auto [name, detail] = download(c.suggested);
    EXPECT_EQ(name, "downloaded") << detail;
    // The detail of a "downloaded" event is the full path of the saved file, so the folder is
    // checked along with the name.
    EXPECT_EQ(detail, folder() + "/" + c.chosen);
    EXPECT_EQ(readText(folder() + "/" + c.chosen), "content of " + c.suggested + "\n");
    EXPECT_EQ(fs::file_size(folder() + "/" + c.chosen), ("content of " + c.suggested + "\n").size());
    // Each planted file holds its own name, so both an overwritten file and two swapped ones would
    // show.
    for (const std::string& p : c.present) EXPECT_EQ(readText(folder() + "/" + p), "old " + p);
    // Nothing else is left behind, WebKit's work file included.
    EXPECT_EQ(folderNames().size(), c.present.size() + 1);
  }
  // The page stayed where it was; the recent-files list knows the file.
  EXPECT_EQ(eval("return location.pathname"), "[\"/\"]");
  // Polled, as the list may reach the disk after the event. It stores URIs, hence "%20" for the
  // space while the parentheses stay as they are. Only the last case's file is looked for.
  EXPECT_TRUE(pumpUntil([&] { return readText(place->file("recent.xbel")).find("archive.tar%20(2).gz") !=
                                     std::string::npos; }, 5s));
  // A second manager reads the same file from scratch, which shows that it parses as a
  // recent-files list and doesn't just contain the right text.
  GtkRecentManager* recent =
      GTK_RECENT_MANAGER(g_object_new(GTK_TYPE_RECENT_MANAGER, "filename", place->file("recent.xbel").c_str(), nullptr));
  gchar* uri = g_filename_to_uri((folder() + "/archive.tar (2).gz").c_str(), nullptr, nullptr);
  EXPECT_TRUE(gtk_recent_manager_has_item(recent, uri));
  g_free(uri);
  g_object_unref(recent);
}

// Names from a hostile server: saved in the folder under a harmless name,
// or refused; never outside it.
TEST_F(ConsoleDownloads, HostileNamesStayInTheFolder) {
  // Seen from a work folder inside Downloads, "../../outside" is the outside folder beside it. The
  // last name is 304 bytes, past the 255 that a file name may have. The folder isn't emptied
  // between these cases.
  const std::string cases[] = {"../../outside/escaped.txt", "/", "..", ".", "../", "a/../../b",
                               std::string("tab\there.txt"), std::string(300, 'x') + ".txt"};
  for (const std::string& name : cases) {
    SCOPED_TRACE(name);
    auto [event, detail] = download(name);
    // Saving and refusing are both fine, but a download that never ended is not, and the checks
    // below would mean nothing then.
    ASSERT_TRUE(event == "downloaded" || event == "download-failed") << event;
    if (event == "downloaded") {
      EXPECT_EQ(fs::path(detail).parent_path(), folder());
      // symlink_status looks at the entry itself; a plain status would follow a link and report
      // its target as a regular file.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(detail)));
    }
    EXPECT_TRUE(fs::is_empty(place->file("outside")));
  }
  // Looks at what all the cases together left behind. The served content is never empty, so a file
  // of zero bytes would be a placeholder that was not cleaned up.
  for (const std::string& name : folderNames()) {
    EXPECT_EQ(name.find(".wkdownload"), std::string::npos) << name;
    EXPECT_GT(fs::file_size(folder() + "/" + name), 0u) << name;
  }
}

TEST_F(ConsoleDownloads, NeverOverAFileNorThroughALink) {
  std::string target = place->file("outside") + "/target";
  writeText(target, "keep me");
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string event;
    std::string chosen;  // for "downloaded"
  };
  // The dangling link matters because a check that follows links finds nothing there and takes the
  // name as free; writing to it would then create outside/new. The last case uses up f.txt and the
  // 998 numbers from 2 to 999, after which the download has to fail rather than go on counting.
  const Case cases[] = {
      {.what = "a link where the name would go", .plant = [&] { fs::create_symlink(target, folder() + "/f.txt"); },
       .event = "downloaded", .chosen = "f (2).txt"},
      {.what = "a dangling link where the name would go",
       .plant = [&] { fs::create_symlink(place->file("outside") + "/new", folder() + "/f.txt"); },
       .event = "downloaded", .chosen = "f (2).txt"},
      {.what = "a link where WebKit's work file would go",
       .plant = [&] { fs::create_symlink(target, folder() + "/f.txt.wkdownload"); }, .event = "downloaded",
       .chosen = "f.txt"},
      {.what = "every numbered name up to 999",
       .plant = [&] {
         writeText(folder() + "/f.txt", "old");
         for (int n = 2; n <= 999; ++n) writeText(folder() + "/f (" + std::to_string(n) + ").txt", "old");
       },
       .event = "download-failed", .chosen = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder());
    fs::create_directories(folder());
    c.plant();
    // Taken after planting, so that a failed download can be shown to have added and removed
    // nothing.
    auto before = folderNames();
    auto [event, detail] = download("f.txt");
    EXPECT_EQ(event, c.event) << detail;
    if (c.event == "downloaded") {
      EXPECT_EQ(detail, folder() + "/" + c.chosen);
    } else {
      EXPECT_FALSE(detail.empty());
      EXPECT_EQ(folderNames(), before);
    }
    EXPECT_EQ(readText(target), "keep me");
    EXPECT_FALSE(fs::exists(place->file("outside") + "/new"));
    // Only the last case plants this file, and there it must still hold its old text; in the
    // others it is missing and reads as empty.
    EXPECT_EQ(readText(folder() + "/f (999).txt"), fs::exists(folder() + "/f (999).txt") ? "old" : "");
  }
}

// What a killed run leaves in the folder, and names that look like it,
// never stop a download: it is saved under the usual name rules and the
// leftovers stay as they were.
TEST_F(ConsoleDownloads, LeftoversOfAKilledRunNeverStopADownload) {
  struct Case {
    const char* what;
    std::vector<std::string> present;  // files, each holding "left"
    std::string suggested;
    std::string chosen;
  };
  // A name ending in ".wkdownload" gets no special treatment when the server suggests it: it is
  // kept if free and otherwise numbered before its last dot, giving "f.txt (2).wkdownload".
  const Case cases[] = {
      {.what = "WebKit's work file", .present = {"f.txt.wkdownload"}, .suggested = "f.txt", .chosen = "f.txt"},
      {.what = "its backup", .present = {"f.txt.wkdownload~"}, .suggested = "f.txt", .chosen = "f.txt"},
      {.what = "the file and its work file", .present = {"f.txt", "f.txt.wkdownload"}, .suggested = "f.txt",
       .chosen = "f (2).txt"},
      {.what = "a private work folder", .present = {".mirravel-download-AbC123/download.wkdownload"},
       .suggested = "f.txt", .chosen = "f.txt"},
      {.what = "a work file's name offered", .present = {}, .suggested = "f.txt.wkdownload",
       .chosen = "f.txt.wkdownload"},
      {.what = "a work file's name offered, taken", .present = {"f.txt.wkdownload"},
       .suggested = "f.txt.wkdownload", .chosen = "f.txt (2).wkdownload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder());
    fs::create_directories(folder());
    for (const std::string& p : c.present) {
      // One case plants a file inside a work folder, which has to exist first; for the others the
      // parent is the folder itself.
      fs::create_directories(fs::path(folder() + "/" + p).parent_path());
      writeText(folder() + "/" + p, "left");
    }
    auto [event, detail] = download(c.suggested);
    EXPECT_EQ(event, "downloaded") << detail;
    EXPECT_EQ(detail, folder() + "/" + c.chosen);
    EXPECT_EQ(readText(folder() + "/" + c.chosen), "content of " + c.suggested + "\n");
    for (const std::string& p : c.present) EXPECT_EQ(readText(folder() + "/" + p), "left") << p;
    std::set<std::string> top;
    // folderNames() sees only the top level, so a nested path is counted by its first part. With
    // "f.txt" and "f.txt.wkdownload" present, the set has 2 entries and 3 names are expected after
    // the download.
    for (const std::string& p : c.present) top.insert(fs::path(p).begin()->string());
    EXPECT_EQ(folderNames().size(), top.size() + 1);
  }
}

// Up to 255 bytes is a name the file system takes; a numbered name that
// would pass that fails rather than replace the file there.
TEST_F(ConsoleDownloads, LongNamesUpToTheLimit) {
  // Builds a name of exactly that many bytes, ".txt" included: 245 gives 241 times "x". The count
  // must be at least 4, or the unsigned subtraction wraps.
  auto named = [](size_t bytes) { return std::string(bytes - 4, 'x') + ".txt"; };
  struct Case {
    size_t bytes;
    bool taken;
    std::string event;
    std::string chosen;
  };
  // At 245 bytes the name fits, but with ".wkdownload" added it would be 256, one too many, so a
  // work file can't simply take the name plus that suffix. " (2)" adds 4 bytes: a taken name of
  // 250 becomes 254 and fits, while one of 255 would become 259 and fails.
  const Case cases[] = {
      {.bytes = 245, .taken = false, .event = "downloaded", .chosen = named(245)},
      {.bytes = 250, .taken = false, .event = "downloaded", .chosen = named(250)},
      {.bytes = 255, .taken = false, .event = "downloaded", .chosen = named(255)},
      {.bytes = 250, .taken = true, .event = "downloaded", .chosen = std::string(246, 'x') + " (2).txt"},
      {.bytes = 255, .taken = true, .event = "download-failed", .chosen = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + (c.taken ? ", taken" : ""));
    fs::remove_all(folder());
    fs::create_directories(folder());
    if (c.taken) writeText(folder() + "/" + named(c.bytes), "old");
    auto before = folderNames();
    auto [event, detail] = download(named(c.bytes));
    EXPECT_EQ(event, c.event) << detail;
    if (c.event == "downloaded") {
      EXPECT_EQ(detail, folder() + "/" + c.chosen);
      EXPECT_EQ(readText(detail), "content of " + named(c.bytes) + "\n");
      EXPECT_EQ(folderNames().size(), before.size() + 1);
    } else {
      EXPECT_FALSE(detail.empty());
      EXPECT_EQ(folderNames(), before);
    }
    if (c.taken) {
      EXPECT_EQ(readText(folder() + "/" + named(c.bytes)), "old");
    }
  }
}

// A Downloads folder on a file system with no room left: a tmpfs of its
// own, filled up before the download starts.
TEST_F(ConsoleDownloads, AFullDiskFails) {
  std::string full = place->file("full");
  fs::create_directories(full);
  // Mounting needs privileges that a developer's run may lack, so the test is skipped there; under
  // CI the same failure counts, so that the case can't drop out unnoticed.
  if (::mount("tmpfs", full.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
    std::string why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    if (std::getenv("CI")) FAIL() << why;
    GTEST_SKIP() << why;
  }
  {
    std::ofstream filler(full + "/filler", std::ios::binary);
    std::string block(4096, 'f');
    // The flush makes each block reach the file system at once, so the loop ends when the space
    // does, after at most 16 blocks of 4096 bytes in 64k. The enclosing braces close the file
    // before the download starts.
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
  mv::native::setDownloadsFolder(full);
  auto [event, detail] = download("big.txt");
  // Listed before the unmount, which takes the contents away; the checks wait until the mount is
  // gone.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(full)) left.push_back(entry.path().filename());
  ::umount2(full.c_str(), MNT_DETACH);
  EXPECT_EQ(event, "download-failed");
  EXPECT_FALSE(detail.empty());
  EXPECT_EQ(left, std::vector<std::string>{"filler"});
}

// The companion's end while downloads run: each is cancelled and its work
// folder goes, no failure is announced, and the window downloads as before
// afterwards.
TEST_F(ConsoleDownloads, EndingCancelsRunningDownloadsAndRemovesTheirFolders) {
  // rfind with position 0 can match only at the start, so this picks the names that begin with the
  // prefix.
  auto workFolders = [] {
    std::vector<std::string> found;
    for (const std::string& name : folderNames()) {
      if (name.rfind(".mirravel-download-", 0) == 0) found.push_back(name);
    }
    return found;
  };
  // Counts the files in the work folders that already hold data; an empty one doesn't count as a
  // running download yet.
  auto written = [&] {
    size_t n = 0;
    for (const std::string& work : workFolders()) {
      for (const auto& entry : fs::directory_iterator(folder() + "/" + work)) n += fs::file_size(entry.path()) > 0;
    }
    return n;
  };
  // Clicks on links with a download attribute leave the page in place, so both transfers can run
  // side by side; a second assignment to location could replace a first navigation still under
  // way.
  for (const char* name : {"one.bin", "two.bin"}) {
    eval(std::string("const a = document.createElement('a'); a.href = '/nav/slow?name=") + name +
         "'; a.download = ''; document.body.append(a); a.click(); return 0");
  }
  // Waiting for data from both ensures that the end meets transfers in progress, not requests
  // still to be answered.
  ASSERT_TRUE(pumpUntil([&] { return written() == 2; }, 15s)) << testing::PrintToString(folderNames());
  mv::native::endDownloads();
  // Checked without running the main loop in between: the folders must be gone by the time
  // endDownloads() returns.
  EXPECT_EQ(workFolders(), std::vector<std::string>{});
  EXPECT_EQ(folderNames(), std::vector<std::string>{});
  // Gives late callbacks of the cancelled downloads time to announce a failure or bring a file
  // back, which the next checks would catch.
  pumpFor(500ms);
  EXPECT_EQ(countOf("download-failed") + countOf("downloaded"), 0u);
  EXPECT_EQ(folderNames(), std::vector<std::string>{});

  auto [event, detail] = download("after.txt");
  EXPECT_EQ(event, "downloaded") << detail;
  EXPECT_EQ(folderNames(), std::vector<std::string>{"after.txt"});
}

// Root writes into a read-only folder; /proc takes no new files from anyone.
TEST_F(ConsoleDownloads, AFolderThatTakesNoFilesFails) {
  std::string refusing = folder();
  if (geteuid() == 0) {
    refusing = "/proc/self";
    mv::native::setDownloadsFolder(refusing);
  } else {
    ::chmod(refusing.c_str(), 0555);
  }
  // The folder's mode is restored straight after the download, before any check, so that the next
  // SetUp can empty it.
  auto [event, detail] = download("r.txt");
  ::chmod(folder().c_str(), 0755);
  EXPECT_EQ(event, "download-failed");
  // The failure text has to name the file, in the same curly quotes as here.
  EXPECT_NE(detail.find("“r.txt”"), std::string::npos) << detail;
}

}  // namespace

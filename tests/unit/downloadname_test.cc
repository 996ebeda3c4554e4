/*
 * Checks how a suggested file name becomes one to save under. downloadName asks a callback whether
 * a name is present, so a set stands in for the folder and nothing touches the disk. The first
 * test pairs suggestions with results; the second pins the end of the numbering and the count of
 * questions asked.
 */
#include "native/console/downloads/downloadname.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace mv::native {
namespace {

TEST(DownloadName, ChosenFromTheSuggestionAndWhatIsPresent) {
  struct Case {
    const char* suggested;
    std::set<std::string> present;
    const char* chosen;
  };
  // The last path part counts, and a name that is empty or starts with a dot gets "download" in
  // front, so "../../.bashrc" is cut to ".bashrc" and becomes "download.bashrc". The number goes
  // before the last dot only: "archive.tar (2).gz".
  const Case cases[] = {
      {.suggested = "report.pdf", .present = {"report.pdf", "report (2).pdf"}, .chosen = "report (3).pdf"},
      {.suggested = "notes", .present = {"notes"}, .chosen = "notes (2)"},
      {.suggested = "a:b.txt", .present = {}, .chosen = "a-b.txt"},
      {.suggested = "some/folders/in/it/x.txt", .present = {}, .chosen = "x.txt"},
      {.suggested = ".env", .present = {}, .chosen = "download.env"},
      {.suggested = ".env", .present = {"download.env"}, .chosen = "download (2).env"},
      {.suggested = "", .present = {}, .chosen = "download"},
      {.suggested = "", .present = {"download"}, .chosen = "download (2)"},
      {.suggested = "archive.tar.gz", .present = {"archive.tar.gz"}, .chosen = "archive.tar (2).gz"},
      // What a hostile server may suggest never leaves the folder.
      {.suggested = "../../.bashrc", .present = {}, .chosen = "download.bashrc"},
      {.suggested = "../", .present = {}, .chosen = "download.."},
      {.suggested = "..", .present = {}, .chosen = "download.."},
      {.suggested = ".", .present = {}, .chosen = "download."},
      {.suggested = "/", .present = {}, .chosen = "download"},
      {.suggested = "/etc/passwd", .present = {}, .chosen = "passwd"},
      {.suggested = "dir/", .present = {}, .chosen = "dir"},
      {.suggested = "a:/b", .present = {}, .chosen = "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suggested);
    EXPECT_EQ(downloadName(c.suggested, [&](const std::string& n) { return c.present.count(n) > 0; }), c.chosen);
  }
}

TEST(DownloadName, NumbersStopAt999) {
  std::set<std::string> present = {"f.txt"};
  for (int n = 2; n <= 998; ++n) present.insert("f (" + std::to_string(n) + ").txt");
  int tests = 0;
  auto exists = [&](const std::string& n) {
    ++tests;
    return present.count(n) > 0;
  };
  EXPECT_EQ(downloadName("f.txt", exists), "f (999).txt");
  // Handed over even when it exists as well; the write must then refuse it.
  present.insert("f (999).txt");
  tests = 0;
  EXPECT_EQ(downloadName("f.txt", exists), "f (999).txt");
  // f.txt and the numbers 2 to 999 make 999 questions: the last name is asked about, found present
  // and still returned.
  EXPECT_EQ(tests, 999);
}

}  // namespace
}  // namespace mv::native

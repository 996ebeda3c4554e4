/*
 * Checks how a suggested name becomes a plain file name that is not yet taken. downloadName strips
 * folders, fills in an empty stem and then asks the caller's callback about one candidate after
 * another, so it needs no file system here.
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
  const Case cases[] = {
      {"report.pdf", {"report.pdf", "report (2).pdf"}, "report (3).pdf"},
      {"notes", {"notes"}, "notes (2)"},
      {"a:b.txt", {}, "a-b.txt"},
      {"some/folders/in/it/x.txt", {}, "x.txt"},
      {".env", {}, "download.env"},
      {".env", {"download.env"}, "download (2).env"},
      {"", {}, "download"},
      {"", {"download"}, "download (2)"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (2).gz"},
      // What a hostile server may suggest never leaves the folder.
      {"../../.bashrc", {}, "download.bashrc"},
      {"../", {}, "download.."},
      {"..", {}, "download.."},
      {".", {}, "download."},
      {"/", {}, "download"},
      {"/etc/passwd", {}, "passwd"},
      {"dir/", {}, "dir"},
      {"a:/b", {}, "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suggested);
    // The number goes before the last dot, hence "archive.tar (2).gz". A name that starts with its
    // only dot has an empty stem, so ".env" becomes "download.env".
    EXPECT_EQ(downloadName(c.suggested, [&](const std::string& n) { return c.present.count(n) > 0; }), c.chosen);
  }
}

TEST(DownloadName, NumbersStopAt999) {
  std::set<std::string> present = {"f.txt"};
  // Takes the numbers up to 998, so 999 is the last one free.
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
  // One question for the plain name and 998 for the numbers 2 to 999.
  EXPECT_EQ(tests, 999);
}

}  // namespace
}  // namespace mv::native

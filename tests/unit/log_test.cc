/*
 * Writes through Logger and reads the file back as text to check the line format, rotation at
 * opening, recovery from a deleted file, and writers on several threads. The reads follow logf()
 * directly, with no flush or close between, so the tests hold only if a line is in the file when
 * logf() returns.
 */
#include "base/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "support/temp_dir.h"

namespace mv {
namespace {

using mvtest::fileExists;
using mvtest::readText;
using mvtest::TempDir;
using mvtest::writeText;

TEST(Log, LineFormat) {
  TempDir dir;
  Logger log(dir.file("menubar.log"));
  log.logf("start when I log in: %v", {false});
  log.logf("two\nlines");
  std::regex line(
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ \\[" + std::to_string(::getpid()) +
      "\\] start when I log in: false\n"
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ \\[\\d+\\] two\nlines\n");
  // The whole file has to match, so nothing may stand before, between or after the two records. A
  // newline inside a message is written as it is, which lets one record span two lines.
  EXPECT_TRUE(std::regex_match(readText(dir.file("menubar.log")), line)) << readText(dir.file("menubar.log"));
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("menubar.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(Log, RotatesOnlyAboveTheLimitAtOpen) {
  struct Case {
    long long size;
    bool rotates;
  };
  // A file of exactly the limit stays; one byte more moves it to ".1", replacing the older
  // generation there.
  for (const Case c : {Case{kLogRotateAbove, false}, Case{kLogRotateAbove + 1, true}, Case{0, false}}) {
    SCOPED_TRACE(c.size);
    TempDir dir;
    std::string path = dir.file("menubar.log");
    writeText(path, std::string(static_cast<size_t>(c.size), 'x'));
    writeText(path + ".1", "older generation");
    Logger log(path);
    log.logf("first");
    std::string current = readText(path);
    if (c.rotates) {
      EXPECT_EQ(readText(path + ".1").size(), static_cast<size_t>(c.size));
      EXPECT_NE(current.find("first\n"), std::string::npos);
      EXPECT_LT(current.size(), 100u);
    } else {
      EXPECT_EQ(readText(path + ".1"), "older generation");
      size_t size = static_cast<size_t>(c.size);
      EXPECT_EQ(current.substr(0, size), std::string(size, 'x'));
      EXPECT_NE(current.find("first\n", size), std::string::npos);
    }
  }
}

TEST(Log, RecreatesADeletedFileAndSurvivesAnUnwritableFolder) {
  TempDir dir;
  std::string path = dir.file("logs/menubar.log");
  writeText(path, "");
  Logger log(path);
  log.logf("one");
  ::unlink(path.c_str());
  // The same Logger goes on after the unlink, so it must notice that its path is gone and not keep
  // writing to the deleted file.
  log.logf("two");
  EXPECT_NE(readText(path).find("] two\n"), std::string::npos);
  EXPECT_EQ(readText(path).find("one"), std::string::npos);

  // A folder that cannot hold the log (here a plain file, which even root
  // cannot write into): the line is dropped and nothing else happens.
  writeText(dir.file("blocked"), "");
  Logger blocked(dir.file("blocked/menubar.log"));
  blocked.logf("lost");
  EXPECT_EQ(readText(dir.file("blocked")), "");
}

TEST(Log, ConcurrentLinesStayWhole) {
  TempDir dir;
  Logger log(dir.file("menubar.log"));
  std::string payload(3000, 'a');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) log.logf("%d %s", {t, payload});
    });
  }
  for (auto& t : threads) t.join();
  std::string text = readText(dir.file("menubar.log"));
  // A single digit is enough for the thread numbers 0 to 7. Any mixing of two lines breaks the run
  // of 3,000 letters or the prefix.
  std::regex whole("\\S+ \\[\\d+\\] \\d " + payload);
  size_t lines = 0;
  for (size_t start = 0; start < text.size();) {
    size_t nl = text.find('\n', start);
    ASSERT_NE(nl, std::string::npos);
    EXPECT_TRUE(std::regex_match(text.substr(start, nl - start), whole));
    start = nl + 1;
    ++lines;
  }
  // 8 threads with 50 lines each; a lost line would show only in this count.
  EXPECT_EQ(lines, 400u);
}

}  // namespace
}  // namespace mv

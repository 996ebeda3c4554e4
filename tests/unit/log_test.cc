/*
 * Writes through the logger into real files in temporary folders, then reads them back to check
 * format, rotation, recreation, concurrent writers and lost lines. The full-disk tests bring on
 * real write errors, with a link to /dev/full and with a small tmpfs, and also capture stderr,
 * where the logger reports that it cannot write. Two small helpers strip the time and process id
 * and count newlines, so that those tests can compare exact text.
 */
#include "base/log.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

#include "support/preconditions.h"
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
  // The match must cover the whole file, so nothing may stand before, between or after the two
  // entries. The first pins this process's id; the second shows that a newline inside a message is
  // kept as it is.
  std::regex line(
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ \\[" + std::to_string(::getpid()) +
      "\\] start when I log in: false\n"
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ \\[\\d+\\] two\nlines\n");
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
  // A file of exactly the limit stays and one byte more rotates, which pins the comparison as
  // "greater than".
  for (const Case c : {Case{kLogRotateAbove, false}, Case{kLogRotateAbove + 1, true}, Case{0, false}}) {
    SCOPED_TRACE(c.size);
    TempDir dir;
    std::string path = dir.file("menubar.log");
    writeText(path, std::string(static_cast<size_t>(c.size), 'x'));
    // The earlier ".1" shows which way it went: rotation replaces it with the big file, otherwise
    // its text is untouched.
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
      // Without rotation the log is appended to: the old bytes stay in front and the new line
      // follows them.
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
  // The file was removed after the first line, so this one has to land in a new file at the same
  // path, without "one".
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
  // Long enough that a line written in several pieces would probably be mixed with those of other
  // threads.
  std::string payload(3000, 'a');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) log.logf("%d %s", {t, payload});
    });
  }
  for (auto& t : threads) t.join();
  std::string text = readText(dir.file("menubar.log"));
  // One digit is enough for the thread number, which runs from 0 to 7.
  std::regex whole("\\S+ \\[\\d+\\] \\d " + payload);
  size_t lines = 0;
  for (size_t start = 0; start < text.size();) {
    size_t nl = text.find('\n', start);
    ASSERT_NE(nl, std::string::npos);
    EXPECT_TRUE(std::regex_match(text.substr(start, nl - start), whole));
    start = nl + 1;
    ++lines;
  }
  // 8 threads of 50 lines each: none is lost or doubled.
  EXPECT_EQ(lines, 400u);
}

// Lines without their time and process id.
std::string messages(const std::string& text) {
  return std::regex_replace(text, std::regex("\\S+Z \\[\\d+\\] "), "");
}

size_t linesOf(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// /dev/full takes no byte, as a full disk: the log points there while the
// disk is full and is a plain file again once there is room.
TEST(Log, AFullDiskIsToldOnceAndTheLostLinesCountedOnceThereIsRoom) {
  if (::access("/dev/full", W_OK) != 0) SKIP_OR_FAIL_UNDER_CI("needs /dev/full");
  TempDir dir;
  std::string path = dir.file("menubar.log");
  // An ASSERT inside a lambda leaves only the lambda, not the test.
  auto fill = [&] {
    ::unlink(path.c_str());
    ASSERT_EQ(::symlink("/dev/full", path.c_str()), 0);
  };
  auto makeRoom = [&](const std::string& kept) {
    ::unlink(path.c_str());
    writeText(path, kept);
  };
  fill();
  Logger log(path);
  struct Episode {
    int lost;
  };
  std::string kept = "older line\n";
  std::string expected = kept;
  // The second round shows that both the warning and the count start afresh: 3 lines lost are
  // reported first, then 1, not 4.
  for (const Episode e : {Episode{3}, Episode{1}}) {
    SCOPED_TRACE(e.lost);
    fill();
    testing::internal::CaptureStderr();
    for (int i = 0; i < e.lost; ++i) log.logf("lost %d", {i});
    std::string told = testing::internal::GetCapturedStderr();
    // One warning for the whole episode, however many lines were lost in it.
    EXPECT_EQ(linesOf(told), 1u) << told;
    EXPECT_NE(told.find(path), std::string::npos) << told;
    EXPECT_NE(told.find(std::strerror(ENOSPC)), std::string::npos) << told;

    makeRoom(kept);
    testing::internal::CaptureStderr();
    log.logf("back");
    log.logf("after");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The count comes before the first line that gets through, and the line after that brings no
    // second count.
    EXPECT_EQ(messages(readText(path)), kept + "log: " + std::to_string(e.lost) +
                                            " lines lost while the log could not be written\nback\nafter\n");
  }
}

// A disk that fills up in the middle of a line: what was written stays,
// the line is ended before the count, and nothing runs together.
TEST(Log, ALineCutByAFullDiskIsEndedWhenThereIsRoom) {
  TempDir dir;
  std::string small = dir.file("small");
  ::mkdir(small.c_str(), 0755);
  // Mounting needs privileges that an ordinary user run often lacks.
  if (::mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
    SKIP_OR_FAIL_UNDER_CI(std::string("cannot mount a tmpfs: ") + std::strerror(errno));
  }
  std::string path = small + "/menubar.log";
  // Most of one page, so that the next long line crosses into a page there is no room for.
  std::string earlier(4000, 'e');
  // 4000 bytes leave 96 in a page of 4096, so the line of more than 300 bytes written later is cut
  // after the part that fits.
  earlier.back() = '\n';
  writeText(path, earlier);
  {
    std::ofstream filler(small + "/filler", std::ios::binary);
    std::string block(4096, 'f');
    // The flush pushes each block out of the stream's buffer, so the loop ends at the block the
    // disk refuses.
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
  Logger log(path);
  testing::internal::CaptureStderr();
  log.logf("%s", {std::string(300, 'c')});
  log.logf("lost");
  std::string told = testing::internal::GetCapturedStderr();
  // Read while the disk is still full, to keep exactly what the cut line left behind.
  std::string during = readText(path);
  ::unlink((small + "/filler").c_str());
  log.logf("back");
  std::string after = readText(path);
  ::umount2(small.c_str(), MNT_DETACH);

  // The checks wait until the tmpfs is unmounted, so that a failing ASSERT does not leave it
  // mounted.
  EXPECT_EQ(linesOf(told), 1u) << told;
  ASSERT_GT(during.size(), earlier.size()) << "the first line was not cut";
  ASSERT_LT(during.size(), earlier.size() + 300);
  EXPECT_EQ(after.substr(0, during.size()), during);
  std::string rest = after.substr(during.size());
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.front(), '\n');
  // The cut line counts as lost although part of it is in the file: with "lost" that makes 2.
  EXPECT_EQ(messages(rest.substr(1)), "log: 2 lines lost while the log could not be written\nback\n");
}

}  // namespace
}  // namespace mv

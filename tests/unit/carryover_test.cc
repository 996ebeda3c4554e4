#include "core/carryover.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <grp.h>

#include <map>
#include <set>
#include <thread>

#include "base/treemove.h"
#include "support/preconditions.h"
#include "support/printers.h"
#include "support/temp_dir.h"

namespace mv {
namespace {

using mvtest::fileExists;
using mvtest::readText;
using mvtest::TempDir;
using mvtest::writeText;
using Outcome = CarryOver::Outcome;

const char* outcomeName(Outcome o) {
  switch (o) {
    case Outcome::Nothing:
      return "Nothing";
    case Outcome::Carried:
      return "Carried";
    case Outcome::Partly:
      return "Partly";
    case Outcome::NoneCarried:
      return "NoneCarried";
    case Outcome::OldRunning:
      return "OldRunning";
  }
  return "?";
}

// A fixed time for the pairing marker, whose modification time is all that is read.
constexpr time_t kMarkerTime = 1'767'225'600;  // 2026-01-01T00:00:00Z

// Everything the earlier version left under ~/Library, relative to home.
const std::map<std::string, std::string> kSupportFiles = {
    {"menubar-login-off", "off\n"},
    {"pairing-opened", "2026-01-01T00:00:00Z"},
    {"quit-note-shown", ""},
    {"start-url", "http://127.0.0.1:9/console"},
    {"hub-not-running.html", "<!doctype html>"},
    {"window-frames", "[Mirravel main window]\nx=1\n"},
    {"WebKit/cookies.sqlite", "SQLite format 3 cookies"},
    {"WebKit/data/localstorage/origin.sqlite3", "storage"},
};
const std::map<std::string, std::string> kLogFiles = {
    {"menubar.log", "2026-01-01T00:00:00Z [7] earlier line\n"},
    {"menubar.log.1", "2025-12-01T00:00:00Z [6] older line\n"},
    {"app.log", "tool output\n"},
};
const char kOldCache[] = "WebKit/cache/blob";

// A home of the earlier version, with the new folders as start-up makes
// them before it carries over.
class CarryOverTest : public ::testing::Test {
 public:
  TempDir root;
  std::string home = root.file("home");
  std::string oldSupport = home + "/Library/Application Support/Mirravel";
  std::string oldLog = home + "/Library/Logs/Mirravel";
  Folders f;

  void SetUp() override { setFolders({}); }

  void setFolders(const XdgVars& vars) {
    f = resolveFolders(FolderFace::Xdg, home, root.file("state"), vars);
    settleRunFolder(f, vars.runtimeDir);
    for (const std::string& folder : {f.support, f.log, f.cache}) makePrivateFolder(folder);
  }

  void fillSupport() {
    for (const auto& [name, text] : kSupportFiles) write(oldSupport + "/" + name, text);
    write(oldSupport + "/" + kOldCache, "cached");
    const timespec times[2] = {{kMarkerTime, 0}, {kMarkerTime, 0}};
    ::utimensat(AT_FDCWD, (oldSupport + "/pairing-opened").c_str(), times, 0);
    write(oldSupport + "/menubar.lock", "");
    // The socket of an instance that has ended.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sock = oldSupport + "/menubar.sock";
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  void fillLogs() {
    for (const auto& [name, text] : kLogFiles) write(oldLog + "/" + name, text);
  }
  void fillAll() {
    fillSupport();
    fillLogs();
  }

  static void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeText(path, text);
  }

  // Every earlier file at its new place, with its bytes.
  void expectSupportCarried() {
    for (const auto& [name, text] : kSupportFiles) EXPECT_EQ(readText(f.support + "/" + name), text) << name;
    EXPECT_EQ(readText(f.cache + "/blob"), "cached");
    EXPECT_FALSE(fileExists(f.support + "/WebKit/cache"));
    struct stat st {};
    ASSERT_EQ(::stat((f.support + "/pairing-opened").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, kMarkerTime);
    // The ended instance's lock and socket are not carried.
    EXPECT_FALSE(fileExists(f.support + "/menubar.lock"));
    EXPECT_FALSE(fileExists(f.support + "/menubar.sock"));
  }
  void expectLogsCarried() {
    for (const auto& [name, text] : kLogFiles) EXPECT_EQ(readText(f.log + "/" + name), text) << name;
  }
  // No half-made or half-removed part is left anywhere.
  void expectNoLeftovers() {
    for (const std::string& folder : {f.support, f.log, oldSupport, oldLog, root.file("home/.cache")}) {
      for (const std::string& name : folderEntries(folder)) {
        EXPECT_NE(name.rfind(".carr", 0), 0u) << folder << "/" << name;
      }
    }
  }
};

// Homes filled as the earlier version left them, whole or in part: what
// is there moves, ~/Library goes when it held nothing else.
TEST_F(CarryOverTest, HomesOfTheEarlierVersion) {
  struct Case {
    const char* name;
    bool support, logs, other;  // which earlier folders; something else of the person's in ~/Library
    int items;                  // the support folder's seven, the cache, the three logs
  };
  const Case cases[] = {
      {.name = "all files", .support = true, .logs = true, .other = false, .items = 11},
      {.name = "only the support folder", .support = true, .logs = false, .other = false, .items = 8},
      {.name = "only the logs", .support = false, .logs = true, .other = false, .items = 3},
      {.name = "~/Library holds something else", .support = true, .logs = true, .other = true, .items = 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home);
    setFolders({});
    if (c.support) fillSupport();
    if (c.logs) fillLogs();
    if (c.other) write(home + "/Library/Preferences/other.plist", "theirs");
    CarryOver r = carryOver(f);
    EXPECT_STREQ(outcomeName(r.outcome), "Carried") << r.logLine;
    EXPECT_EQ(r.logLine.rfind("folders: carried over " + std::to_string(c.items) + " items", 0), 0u) << r.logLine;
    EXPECT_NE(r.logLine.find(" from " + oldSupport + " and " + oldLog + " to "), std::string::npos) << r.logLine;
    EXPECT_EQ(r.notice, "");
    if (c.support) expectSupportCarried();
    if (c.logs) expectLogsCarried();
    expectNoLeftovers();
    EXPECT_FALSE(fileExists(oldSupport));
    EXPECT_FALSE(fileExists(oldLog));
    EXPECT_FALSE(fileExists(home + "/Library/Application Support"));
    EXPECT_EQ(fileExists(home + "/Library"), c.other);
    if (c.other) {
      EXPECT_EQ(readText(home + "/Library/Preferences/other.plist"), "theirs");
    }
    // Once: the next start finds nothing to do.
    EXPECT_STREQ(outcomeName(carryOver(f).outcome), "Nothing");
  }
}

// Variables that put a new folder inside an earlier one would have the
// carry-over move a folder into itself: nothing is touched.
TEST_F(CarryOverTest, ANewFolderInsideAnEarlierOneCarriesNothing) {
  fillAll();
  setFolders({oldSupport, "", "", ""});
  ASSERT_EQ(f.support, oldSupport + "/mirravel");
  CarryOver r = carryOver(f);
  EXPECT_STREQ(outcomeName(r.outcome), "Nothing");
  EXPECT_EQ(readText(oldSupport + "/menubar-login-off"), "off\n");
  EXPECT_EQ(readText(oldLog + "/menubar.log"), kLogFiles.at("menubar.log"));
}

// A log both versions wrote (a new launch ran while the earlier instance
// did) keeps every line, the earlier ones first.
TEST_F(CarryOverTest, BothLogsKeepEveryLineEarlierFirst) {
  fillLogs();
  writeText(f.log + "/menubar.log", "2026-02-01T00:00:00Z [9] newer line\n");
  EXPECT_STREQ(outcomeName(carryOver(f).outcome), "Carried");
  EXPECT_EQ(readText(f.log + "/menubar.log"),
            "2026-01-01T00:00:00Z [7] earlier line\n2026-02-01T00:00:00Z [9] newer line\n");
  EXPECT_EQ(readText(f.log + "/app.log"), "tool output\n");
  EXPECT_FALSE(fileExists(home + "/Library"));
}

// Something else at a new place: that item stays where it was, named once
// in the log, and the rest moves; nothing of the earlier version is lost.
TEST_F(CarryOverTest, AFileInTheWayStaysWhereItWas) {
  fillAll();
  writeText(f.support + "/pairing-opened", "2026-03-01T00:00:00Z");
  makeFolders(f.support + "/WebKit/data");
  writeText(f.support + "/WebKit/data/other", "newer");
  CarryOver r = carryOver(f);
  EXPECT_STREQ(outcomeName(r.outcome), "Partly");
  EXPECT_EQ(r.logLine.find('\n'), std::string::npos);
  EXPECT_NE(r.logLine.find("; left where they were: " + oldSupport + "/WebKit, " + oldSupport +
                           "/pairing-opened (something else is in the way)"),
            std::string::npos)
      << r.logLine;
  EXPECT_EQ(r.notice, "");  // some were carried
  EXPECT_EQ(readText(oldSupport + "/pairing-opened"), "2026-01-01T00:00:00Z");
  EXPECT_EQ(readText(oldSupport + "/WebKit/cookies.sqlite"), "SQLite format 3 cookies");
  EXPECT_EQ(readText(f.support + "/pairing-opened"), "2026-03-01T00:00:00Z");
  EXPECT_EQ(readText(f.support + "/menubar-login-off"), "off\n");
  expectLogsCarried();
  EXPECT_TRUE(fileExists(oldSupport + "/menubar.lock"));  // the folder stays, and so may its lock
}

// Runs a carry-over in a child process that the test may limit; returns
// the child's outcome and log line.
struct ChildResult {
  std::string outcome, logLine, notice;
};
ChildResult carryInChild(const Folders& f, const std::function<void()>& limit) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    limit();
    CarryOver r = carryOver(f);
    std::string out = std::string(outcomeName(r.outcome)) + "\n" + r.logLine + "\n" + r.notice;
    [[maybe_unused]] auto n = ::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ChildResult r;
  size_t a = out.find('\n'), b = out.find('\n', a + 1);
  if (a == std::string::npos || b == std::string::npos) return r;
  return {out.substr(0, a), out.substr(a + 1, b - a - 1), out.substr(b + 1)};
}

// Permissions stop everyone but root: as root, the child becomes nobody
// over a tree given to nobody.
void asOrdinaryUser(const std::string& tree) {
  if (::geteuid() != 0) return;
  for (const auto& e : std::filesystem::recursive_directory_iterator(tree)) {
    ::lchown(e.path().c_str(), 65534, 65534);
  }
  ::lchown(tree.c_str(), 65534, 65534);
}
void becomeOrdinaryUser() {
  if (::geteuid() != 0) return;
  if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
}

// A home that cannot be written, or an earlier folder that cannot: the
// earlier folders stay exactly as they were, the log says so once, and a
// notification says nothing could be carried.
TEST_F(CarryOverTest, ReadOnlyFoldersLeaveEverythingAsItWas) {
  struct Case {
    const char* name;
    std::vector<std::string> readOnly;
  };
  const Case cases[] = {
      {.name = "a read-only home",
       .readOnly = {"home", "home/Library", "home/Library/Application Support", "home/Library/Logs"}},
      {.name = "earlier folders it cannot write",
       .readOnly = {"home/Library/Application Support/Mirravel", "home/Library/Logs/Mirravel"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home);
    fillAll();
    // The read-only home has none of the new folders yet.
    if (c.name == std::string("a read-only home")) {
      f = resolveFolders(FolderFace::Xdg, home, root.file("state"), {});
    } else {
      setFolders({});
    }
    std::filesystem::remove(oldSupport + "/menubar.sock");  // a copy of the tree has no sockets
    std::string pristine = root.file("pristine");
    std::filesystem::remove_all(pristine);
    std::string error;
    ASSERT_TRUE(copyTree(home + "/Library", pristine, error)) << error;
    ::chmod(root.path().c_str(), 0755);
    asOrdinaryUser(home);
    for (const std::string& folder : c.readOnly) ::chmod(root.file(folder).c_str(), 0555);
    ChildResult r = carryInChild(f, becomeOrdinaryUser);
    for (const std::string& folder : c.readOnly) ::chmod(root.file(folder).c_str(), 0755);
    EXPECT_EQ(r.outcome, "NoneCarried") << r.logLine;
    EXPECT_EQ(r.logLine.rfind("folders: carried over 0 of ", 0), 0u) << r.logLine;
    EXPECT_NE(r.logLine.find("Permission denied"), std::string::npos) << r.logLine;
    EXPECT_NE(r.notice, "");
    EXPECT_TRUE(sameTree(pristine, home + "/Library")) << "the earlier folders changed";
    expectNoLeftovers();
  }
}

// A second file system for the new folders, so that they are copied.
class OtherFileSystem {
 public:
  OtherFileSystem() {
    char templ[] = "/dev/shm/mvt-XXXXXX";
    struct statfs a {
    }, b{};
    if (::statfs("/tmp", &a) == 0 && ::statfs("/dev/shm", &b) == 0 &&
        std::memcmp(&a.f_fsid, &b.f_fsid, sizeof a.f_fsid) != 0 && ::mkdtemp(templ)) {
      path_ = templ;
    }
  }
  ~OtherFileSystem() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Across file systems the earlier files are copied and then removed; a
// copy that fails (the disk full) removes its half and leaves the source.
TEST_F(CarryOverTest, CopiedAcrossFileSystemsOrLeftWhole) {
  OtherFileSystem other;
  if (other.path().empty()) SKIP_OR_FAIL_UNDER_CI("no second file system at /dev/shm");
  setFolders({other.path() + "/data", "", other.path() + "/cache", ""});
  fillAll();
  std::string pristine = root.file("pristine");
  std::string error;
  ASSERT_TRUE(copyTree(oldSupport, pristine, error)) << error;

  // The disk full after a few bytes: the support folder's items fail, the
  // logs (renamed on this file system) move.
  ChildResult full = carryInChild(f, [] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit small{1, 1};
    ::setrlimit(RLIMIT_FSIZE, &small);
  });
  EXPECT_EQ(full.outcome, "Partly") << full.logLine;
  EXPECT_NE(full.logLine.find("File too large"), std::string::npos) << full.logLine;
  // Empty files fit; every other stays where it was, whole.
  for (const auto& [name, text] : kSupportFiles) {
    SCOPED_TRACE(name);
    if (fileExists(oldSupport + "/" + name)) {
      EXPECT_EQ(readText(oldSupport + "/" + name), text);
      EXPECT_FALSE(fileExists(f.support + "/" + name));
    } else {
      EXPECT_EQ(text, "");
      EXPECT_EQ(readText(f.support + "/" + name), text);
    }
  }
  EXPECT_TRUE(sameTree(pristine + "/WebKit/data", oldSupport + "/WebKit/data"));
  expectLogsCarried();
  expectNoLeftovers();

  CarryOver r = carryOver(f);
  EXPECT_STREQ(outcomeName(r.outcome), "Carried") << r.logLine;
  expectSupportCarried();
  expectNoLeftovers();
  EXPECT_FALSE(fileExists(home + "/Library"));
}

// A carry-over cut short at each point is finished by the next start:
// nothing lost, nothing twice.
TEST_F(CarryOverTest, AnInterruptedCarryOverIsFinishedNextTime) {
  struct Case {
    const char* name;
    std::function<void(CarryOverTest&)> cut;
  };
  const Case cases[] = {
      {.name = "a copy half made",
       .cut = [](CarryOverTest& t) { write(t.f.support + "/.carrying-WebKit/cookies.sqlite", "SQLite"); }},
      {.name = "copied, the source not yet put aside",
       .cut =
           [](CarryOverTest& t) {
             std::filesystem::remove(t.f.cache);
             std::filesystem::rename(t.oldSupport + "/WebKit/cache", t.f.cache);
             std::string error;
             ASSERT_TRUE(copyTree(t.oldSupport + "/WebKit", t.f.support + "/WebKit", error)) << error;
           }},
      {.name = "the source put aside, not yet removed",
       .cut =
           [](CarryOverTest& t) {
             std::filesystem::rename(t.oldSupport + "/start-url", t.f.support + "/start-url");
             write(t.oldSupport + "/.carried-start-url", "http://127.0.0.1:9/console");
           }},
      {.name = "a log joined, the earlier one not yet removed",
       .cut =
           [](CarryOverTest& t) {
             writeText(t.f.log + "/menubar.log",
                       "2026-01-01T00:00:00Z [7] earlier line\n2026-02-01T00:00:00Z [9] x\n");
           }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home);
    setFolders({});
    fillAll();
    c.cut(*this);
    CarryOver r = carryOver(f);
    EXPECT_STREQ(outcomeName(r.outcome), "Carried") << r.logLine;
    expectSupportCarried();
    expectNoLeftovers();
    EXPECT_FALSE(fileExists(home + "/Library"));
    if (c.name == std::string("a log joined, the earlier one not yet removed")) {
      EXPECT_EQ(readText(f.log + "/menubar.log"),
                "2026-01-01T00:00:00Z [7] earlier line\n2026-02-01T00:00:00Z [9] x\n");
    } else {
      expectLogsCarried();
    }
  }
}

// Cut after the earlier folders went, before their parents did: the next
// start removes the empty parents, and ~/Library with them.
TEST_F(CarryOverTest, EmptyParentsLeftByACutAreRemoved) {
  std::filesystem::create_directories(home + "/Library/Application Support");
  std::filesystem::create_directories(home + "/Library/Logs");
  EXPECT_STREQ(outcomeName(carryOver(f).outcome), "Nothing");
  EXPECT_FALSE(fileExists(home + "/Library"));
}

// A start killed outright in the middle of copying a large item: the
// next start finds the source whole and finishes.
TEST_F(CarryOverTest, AStartKilledMidCopyLosesNothing) {
  OtherFileSystem other;
  if (other.path().empty()) SKIP_OR_FAIL_UNDER_CI("no second file system at /dev/shm");
  setFolders({other.path() + "/data", "", other.path() + "/cache", ""});
  fillAll();
  std::string big(32 << 20, 'x');
  writeText(oldSupport + "/WebKit/data/big", big);
  for (int delayMs : {0, 5, 30}) {
    SCOPED_TRACE(delayMs);
    pid_t pid = ::fork();
    if (pid == 0) {
      carryOver(f);
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  CarryOver r = carryOver(f);
  EXPECT_NE(r.outcome, Outcome::Partly) << r.logLine;
  EXPECT_NE(r.outcome, Outcome::NoneCarried) << r.logLine;
  expectSupportCarried();
  EXPECT_EQ(readText(f.support + "/WebKit/data/big").size(), big.size());
  expectLogsCarried();
  expectNoLeftovers();
  EXPECT_FALSE(fileExists(home + "/Library"));
}

// Two starts at once: one carries over, the other waits and finds it done.
TEST_F(CarryOverTest, TwoStartsAtOnceCarryOverOnce) {
  makePrivateFolder(root.file("run"));
  setFolders({"", "", "", root.file("run")});
  ASSERT_EQ(f.run, root.file("run") + "/mirravel");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove_all(home);
    setFolders({"", "", "", root.file("run")});
    fillAll();
    writeText(f.log + "/menubar.log", "new line\n");
    Outcome a = Outcome::Partly, b = Outcome::Partly;
    std::thread first([&] { a = carryOver(f).outcome; });
    std::thread second([&] { b = carryOver(f).outcome; });
    first.join();
    second.join();
    EXPECT_EQ((std::set<std::string>{outcomeName(a), outcomeName(b)}),
              (std::set<std::string>{"Carried", "Nothing"}));
    expectSupportCarried();
    EXPECT_EQ(readText(f.log + "/menubar.log"), "2026-01-01T00:00:00Z [7] earlier line\nnew line\n");
    expectNoLeftovers();
  }
}

// While the earlier version runs from its folders they are left alone,
// and the new launch learns where that instance listens.
TEST_F(CarryOverTest, AnEarlierInstanceStillRunningIsLeftAlone) {
  fillAll();
  int held = ::open((oldSupport + "/menubar.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  CarryOver r = carryOver(f);
  EXPECT_STREQ(outcomeName(r.outcome), "OldRunning");
  EXPECT_EQ(r.oldSocket, oldSupport + "/menubar.sock");
  EXPECT_EQ(r.logLine, "folders: an earlier version runs from " + oldSupport +
                           "; its folders are carried over at a later start");
  EXPECT_EQ(readText(oldSupport + "/menubar-login-off"), "off\n");
  EXPECT_FALSE(fileExists(f.support + "/menubar-login-off"));
  ::close(held);  // it quits
  EXPECT_STREQ(outcomeName(carryOver(f).outcome), "Carried");
  expectSupportCarried();
}

}  // namespace
}  // namespace mv

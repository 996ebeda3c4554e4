// Runs the real mirravel-devhub binary in a temporary folder and checks what a companion
// test relies on: the hub's answers, the journal, the fault modes and the state files.

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <poll.h>
#include <regex>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;
namespace fs = std::filesystem;

// Generous: these only bound how long a broken build takes to fail.
constexpr Millis kPatience{20'000};

// Tries the condition every 20 ms and stops at the first true, so a condition with side effects,
// such as reaping a child, is not run again after it succeeded. The last try after the deadline
// catches a change that came during the final sleep.
bool waitFor(const std::function<bool()>& condition, Millis limit = kPatience) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(Millis(20));
  }
  return condition();
}

// A missing or unreadable file gives an empty string, not an error; processRunning, journalLines
// and livePid below count on that.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Text that is not JSON comes back as a discarded value instead of an exception, so a test can
// assert on a torn or missing file.
json readJsonFile(const fs::path& path) {
  return json::parse(readFile(path), nullptr, /*allow_exceptions=*/false);
}

// False for a zombie too: a hub started detached may never be reaped here.
bool processRunning(int pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The line reads "pid (name) state ...", and the name may itself hold parentheses, so the state
  // is looked for after the last ") ": "42 (a) b) S 1" gives S. For a process that is gone the
  // text is empty and nothing is found.
  const auto paren = stat.rfind(") ");
  return paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] != 'Z';
}

// 0 stands for a file that cannot be looked at.
ino_t inodeOf(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// One value for each line, in the order written. A line caught half written becomes a discarded
// value, and a missing journal gives an empty list.
std::vector<json> journalLines(const fs::path& folder) {
  std::vector<json> lines;
  std::istringstream in(readFile(folder / "journal.jsonl"));
  for (std::string line; std::getline(in, line);) {
    lines.push_back(json::parse(line, nullptr, false));
  }
  return lines;
}

// Returns a connected descriptor that the caller must close, or -1.
int connectTo(const fs::path& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socketPath.string();
  // The path needs room for its terminating zero, which the zeroed address already supplies; hence
  // >= and not >.
  if (path.size() >= sizeof address.sun_path) return -1;
  std::copy(path.begin(), path.end(), address.sun_path);
  // Close-on-exec keeps the connection out of the ctl processes forked while a test holds it open;
  // a copy there would keep it alive after the test closed its own.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // If the hub has already closed, the send fails with EPIPE; without this flag SIGPIPE would
    // end the whole test program.
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

struct Reply {
  std::string bytes;
  bool closed = false;  // the hub closed the connection (not our time limit)
};

// Reads until the peer closes, the limit passes, or (with stopAtNewline) a line arrived.
Reply readReply(int fd, Millis limit, bool stopAtNewline = false) {
  Reply reply;
  const auto deadline = Clock::now() + limit;
  char chunk[65536];
  while (Clock::now() < deadline) {
    // Checked before polling, since a line that has arrived in full may be followed by nothing
    // more and poll would then wait out the limit.
    if (stopAtNewline && reply.bytes.find('\n') != std::string::npos) break;
    pollfd pfd{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
    // The time left is cut to whole milliseconds, so 0.4 ms becomes 0; the added one makes poll
    // wait rather than spin. A timeout and an interrupted call both go back to the deadline check.
    if (::poll(&pfd, 1, static_cast<int>(left) + 1) <= 0) continue;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // End of stream and a reset connection both count as closed by the hub.
    if (n <= 0) {
      reply.closed = true;
      break;
    }
    reply.bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return reply;
}

// The type is checked first, so a discarded value from a failed call gives false instead of an
// exception.
bool answeredOk(const json& answer) {
  return answer.is_object() && answer.contains("ok") && answer["ok"] == true;
}

std::string requestLine(const std::string& op, const json& args) {
  // dump writes line breaks inside texts as \n escapes, so the only real newline is the one that
  // ends the request: {"args":null,"op":"ak.pending"} and then the newline.
  return json{{"args", args}, {"op", op}}.dump() + "\n";
}

// A devhub serving a fresh temporary folder for the life of the object.
class Devhub {
 public:
  // Serves a new temporary folder, or the folder given (which is then left in place).
  explicit Devhub(const std::vector<std::string>& extraArgs = {}, const fs::path& folder = {}) {
    // Launches the hub and waits for it to come up. A constructor cannot use the ASSERT macros, so
    // a failure shows only in ready(), which a test must check before going on.
    if (folder.empty()) {
      char pattern[] = "/tmp/devhub-test-XXXXXX";
      const char* made = ::mkdtemp(pattern);
      if (made == nullptr) return;
      folder_ = fs::path(made) / "state";  // serve must create it
      ownsFolder_ = true;
    } else {
      folder_ = folder;
    }
    // The program's path comes from the build as a macro. Extra flags go after the folder.
    std::vector<std::string> args = {DEVHUB_BINARY, "serve", "--state", folder_.string()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    ready_ = launch(args);
  }

  // The hub is stopped before its folder is removed, so that it cannot write into a folder being
  // deleted. Removing the parent also takes the error log that launch puts beside the state
  // folder.
  ~Devhub() {
    stop();
    if (ownsFolder_) {
      // The overload with an error code does not throw on a file system error, which a destructor
      // must not let out.
      std::error_code ignored;
      fs::remove_all(folder_.parent_path(), ignored);
    }
  }

  Devhub(const Devhub&) = delete;
  Devhub& operator=(const Devhub&) = delete;

  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  const fs::path& folder() const { return folder_; }

  // Exit status once the process ended within the patience, else nothing.
  std::optional<int> waitForExit() {
    // Once the child has been reaped there is nothing left to wait for, so later calls return the
    // stored status. This lets a test call stop() and then ask how the hub ended.
    if (pid_ <= 0) return exitStatus_;
    const bool ended = waitFor([&] {
      int status = 0;
      // WNOHANG returns 0 while the child still runs, so waitFor can keep to its limit.
      if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
      // Death by a signal is reported the way a shell does it: SIGKILL, signal 9, gives 137.
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // After reaping, the system may give the number to another process, so it is forgotten here
      // and stop() cannot signal a stranger.
      pid_ = -1;
      return true;
    });
    return ended ? exitStatus_ : std::nullopt;
  }

  // Asks politely first and kills after the patience has run out. Does nothing when no child is
  // left, so the destructor may call it after a test already did.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!waitForExit()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      // exitStatus_ stays empty on this path, so a test expecting status 0 after stop() fails if
      // the hub had to be killed.
      pid_ = -1;
    }
  }

  // Opens a connection, sends the text as it stands and reads until the hub closes or the limit
  // passes. Nothing is returned when connecting or sending fails; a hub that closes without a word
  // gives an empty Reply with closed set.
  std::optional<Reply> exchange(const std::string& line, Millis limit = kPatience) const {
    const int fd = connectTo(folder_ / "control.sock");
    if (fd < 0) return std::nullopt;
    std::optional<Reply> reply;
    if (sendAll(fd, line)) reply = readReply(fd, limit);
    ::close(fd);
    return reply;
  }

  // The usual way to ask the hub. No connection and an answer that is not JSON both give a
  // discarded value. The args default to null, for operations that take none.
  json call(const std::string& op, const json& args = nullptr) const {
    const auto reply = exchange(requestLine(op, args));
    if (!reply) return json::value_t::discarded;
    return json::parse(reply->bytes, nullptr, false);
  }

  // Runs "mirravel-devhub ctl" with the words given; returns its exit status.
  int ctl(const std::vector<std::string>& words, std::string* output = nullptr) const {
    std::vector<std::string> args = {DEVHUB_BINARY, "ctl", "--state", folder_.string()};
    args.insert(args.end(), words.begin(), words.end());
    return runCapturing(args, output);
  }

  // The hub's own record of what it was told, fetched through ctl; the tests read decisions, codes
  // and faults from it.
  json status() const {
    std::string out;
    if (ctl({"status"}, &out) != 0) return json::value_t::discarded;
    return json::parse(out, nullptr, false);
  }

  // Runs a program to its end and returns its exit status, or -1 if it could not be started or
  // died by a signal. It collects standard output only. There is no time limit: it returns once
  // the output is closed and the child has ended.
  static int runCapturing(const std::vector<std::string>& args, std::string* output,
                          const std::vector<std::string>& env = {}) {
    int pipeFds[2];
    // Both ends close on exec, but the copy dup2 makes as standard output does not, so the program
    // holds just that one.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(pipeFds[1], STDOUT_FILENO);
      // Set in the child, so the test's own environment stays as it was. putenv keeps the pointer
      // rather than a copy, which is fine because the strings live until exec.
      for (const auto& entry : env) ::putenv(const_cast<char*>(entry.c_str()));
      execArgs(args);
    }
    ::close(pipeFds[1]);
    std::string out;
    char chunk[4096];
    // The end of the output is seen only when the last write end is closed, which is why the
    // parent closes its own first. A background process that kept this output open would hold the
    // loop here.
    for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;) {
      out.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    // Waiting comes after reading: the other way round, a child with more output than the pipe
    // holds would block on writing while the test waited for it to end.
    int status = 0;
    ::waitpid(child, &status, 0);
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // Replaces the forked child. The pointers lead into args, which must outlive the call, and the
  // list must end in a null pointer. execv does not search PATH, so the first word has to be a
  // path. If it fails, _exit leaves with 127 without running the test program's exit handlers in
  // the child.
  [[noreturn]] static void execArgs(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }

  // Starts the hub and returns true once it has printed its ready line, so a test can connect at
  // once without retrying.
  bool launch(const std::vector<std::string>& args) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    // Beside the folder and not in it, since the hub may still have to create the folder:
    // ".../state" logs to ".../state.err". The log is opened for appending, so a second hub on the
    // same folder adds to the first one's.
    const std::string errorLog = folder_.string() + ".err";
    pid_ = ::fork();
    if (pid_ == 0) {
      // A hub left behind by a crashed test must neither run on nor hold the test's output.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(pipeFds[1], STDOUT_FILENO);
      const int err = ::open(errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (err >= 0) ::dup2(err, STDERR_FILENO);
      execArgs(args);
    }
    ::close(pipeFds[1]);
    std::string out;
    const auto deadline = Clock::now() + kPatience;
    char chunk[256];
    // Ends with the ready line, with the end of the output because the hub exited early, or when
    // the patience runs out.
    while (out.find("devhub ready\n") == std::string::npos && Clock::now() < deadline) {
      pollfd pfd{pipeFds[0], POLLIN, 0};
      // The short wait brings the loop back to the deadline check even if the hub prints nothing.
      if (::poll(&pfd, 1, 100) <= 0) continue;
      const ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
      if (n <= 0) break;
      out.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    // Compared in full, so other words before or after the ready line on standard output count as
    // a failed start.
    return out == "devhub ready\n";
  }

  fs::path folder_;
  // True only for a folder made here; one handed in may still be needed by the test or by another
  // Devhub.
  bool ownsFolder_ = false;
  // -1 while there is no child to signal or reap.
  pid_t pid_ = -1;
  bool ready_ = false;
  // Set when waitForExit reaps the child; empty if it still runs or had to be killed.
  std::optional<int> exitStatus_;
};

const std::regex kTimePattern(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");

TEST(DevhubStart, ServesLinkedConnectedDefaultsAndItsFiles) {
  Devhub hub;
  ASSERT_TRUE(hub.ready());
  const fs::path& dir = hub.folder();

  // Private: the journal holds every hub call, the sign-in codes among them.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms(0700));
  for (const char* file : {"devhub.pid", "devhub.url", "state.json", "connection.json", "journal.jsonl",
                           "page.jsonl", "control.sock", "devhub.sock"}) {
    EXPECT_EQ(fs::status(dir / file).permissions() & fs::perms::all, fs::perms(0600)) << file;
  }
  // exec keeps the process number, so the one fork returned must be the one the hub writes.
  EXPECT_EQ(readFile(dir / "devhub.pid"), std::to_string(hub.pid()) + "\n");

  const json state = readJsonFile(dir / "state.json");
  ASSERT_FALSE(state.is_discarded());
  // The whole object is compared, so an extra member in device would fail here too.
  EXPECT_EQ(state["device"], (json{{"id", "dev-device-1"}, {"token", "dev-token"},
                                   {"unknownSince", ""}}));
  const json connection = readJsonFile(dir / "connection.json");
  EXPECT_EQ(connection["connected"], true);
  EXPECT_EQ(connection["name"], "Dev User");

  const std::string origin = readFile(dir / "devhub.url");
  std::smatch match;
  // regex_match must cover the entire text, so a newline at the end of devhub.url would fail. The
  // match points into origin, which therefore has to stay alive while match[1], the port, is used.
  ASSERT_TRUE(std::regex_match(origin, match, std::regex(R"(http://127\.0\.0\.1:(\d+))")));
  EXPECT_EQ(hub.call("app.info", json::object())["result"]["appUrl"], origin);

  httplib::Client client("127.0.0.1", std::stoi(match[1]));
  const auto health = client.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body, "ok");
  const auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("<title>Mirravel console (development)</title>"), std::string::npos);
  EXPECT_NE(page->body.find("window.mvDesktopVoice = {"), std::string::npos);
}

TEST(DevhubStart, NarrowsAFolderAndJournalsAnEarlierRunLeftOpenToOthers) {
  char pattern[] = "/tmp/devhub-test-XXXXXX";
  // mkdtemp writes the chosen name into the array, so pattern is the real path from here on.
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = fs::path(pattern) / "state";
  fs::create_directory(dir);
  fs::permissions(dir, fs::perms(0755));
  for (const char* file : {"journal.jsonl", "page.jsonl", "state.json"}) {
    std::ofstream(dir / file) << "{}\n";
    // Set explicitly, because the umask of whoever runs the tests may already have made the new
    // files narrower.
    fs::permissions(dir / file, fs::perms(0644));
  }
  {
    // The inner block ends the hub before the folder is removed; the hub was given this folder and
    // does not delete it itself.
    Devhub hub({}, dir);
    ASSERT_TRUE(hub.ready());
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms(0700));
    for (const char* file : {"journal.jsonl", "page.jsonl", "state.json"}) {
      EXPECT_EQ(fs::status(dir / file).permissions() & fs::perms::all, fs::perms(0600)) << file;
    }
  }
  std::error_code ignored;
  fs::remove_all(pattern, ignored);
}

TEST(DevhubConsole, KeepsWhatThePageReportsAndRefusesAnythingElse) {
  Devhub hub;
  ASSERT_TRUE(hub.ready());
  const std::string origin = readFile(hub.folder() / "devhub.url");
  httplib::Client client(origin);
  struct Case {
    std::string body;
    int status;
  };
  // The last body is valid JSON and is refused for its size alone: 17 KiB of padding against a
  // limit of 16 KiB.
  const Case cases[] = {
      {R"({"path":"/","hash":"#devices","lastKey":"down"})", 204},
      {"[1,2]", 400},
      {"not json", 400},
      {"{\"pad\":\"" + std::string(17 * 1024, 'x') + "\"}", 400},
  };
  for (const Case& c : cases) {
    const auto answer = client.Post("/dev/seen", c.body, "text/plain");
    ASSERT_TRUE(answer);
    // The message is cut to 40 characters so that a failure does not print the padded body whole.
    EXPECT_EQ(answer->status, c.status) << c.body.substr(0, 40);
  }
  // Only the first report is kept, whole, with the time it came.
  const std::string lines = readFile(hub.folder() / "page.jsonl");
  ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
  const json entry = json::parse(lines);
  EXPECT_EQ(entry["seen"], json::parse(cases[0].body));
  EXPECT_TRUE(std::regex_match(entry["time"].get<std::string>(), kTimePattern));
}

TEST(DevhubStart, FlagsChooseTheStartState) {
  // The quotes in the name check that it is escaped on its way into connection.json.
  Devhub hub({"--unlinked", "--disconnected", "--name", "Ann \"Q\""});
  ASSERT_TRUE(hub.ready());
  const json state = readJsonFile(hub.folder() / "state.json");
  ASSERT_FALSE(state.is_discarded());
  // Unlinked means that the members are absent, not that they hold empty texts.
  EXPECT_FALSE(state["device"].contains("id"));
  EXPECT_FALSE(state["device"].contains("token"));
  EXPECT_EQ(readJsonFile(hub.folder() / "connection.json")["connected"], false);
  EXPECT_EQ(readJsonFile(hub.folder() / "connection.json")["name"], "Ann \"Q\"");
}

TEST(DevhubStart, RefusesASecondHubOnTheSameFolderButReplacesStaleSockets) {
  Devhub hub;
  ASSERT_TRUE(hub.ready());
  std::string ignored;
  // The second hub must give up by itself with status 1; runCapturing would wait for as long as it
  // kept serving.
  EXPECT_EQ(Devhub::runCapturing({DEVHUB_BINARY, "serve", "--state", hub.folder().string()},
                                 &ignored),
            1);
  // The first hub must still answer, which shows that the refused one did not take over its
  // socket.
  EXPECT_TRUE(answeredOk(hub.call("ak.pending")));

  // A hub killed hard leaves its sockets behind; the next one must still listen.
  ::kill(hub.pid(), SIGKILL);
  // Reaps the killed hub, so the next one finds sockets whose owner is truly gone.
  ASSERT_TRUE(hub.waitForExit());
  ASSERT_TRUE(fs::exists(hub.folder() / "control.sock"));
  // Declared after hub and so destroyed before it: the folder, which hub owns, outlives the second
  // process.
  Devhub next({}, hub.folder());
  ASSERT_TRUE(next.ready());
  EXPECT_TRUE(answeredOk(next.call("ak.pending")));
  next.stop();
  // stop() has already reaped the process, so this reads the stored status: SIGTERM has to lead to
  // an orderly exit with 0.
  EXPECT_EQ(next.waitForExit(), std::optional<int>(0));
}

TEST(DevhubControl, DecideEmptiesTheBrowserQueue) {
  Devhub hub;
  ASSERT_TRUE(hub.ready());
  // The words are request id, browser name, code and fingerprint, as the comparison below shows.
  ASSERT_EQ(hub.ctl({"browser-add", "r1", "Firefox on Ann's laptop", "123-456", "fp1"}), 0);
  ASSERT_EQ(hub.ctl({"browser-add", "r2", "Chrome", "654-321", "fp2"}), 0);

  const json pending = hub.call("ak.pending");
  ASSERT_EQ(pending["ok"], true);
  // Compared as an array, so the order of arrival counts as well.
  EXPECT_EQ(pending["result"]["pending"],
            (json::array({{{"reqId", "r1"}, {"name", "Firefox on Ann's laptop"},
                           {"code", "123-456"}, {"fingerprint", "fp1"}},
                          {{"reqId", "r2"}, {"name", "Chrome"}, {"code", "654-321"},
                           {"fingerprint", "fp2"}}})));
  EXPECT_TRUE(pending["result"]["own"].is_null());

  EXPECT_EQ(hub.call("ak.decide", {{"approve", true}, {"reqId", "r1"}})["ok"], true);
  EXPECT_EQ(hub.call("ak.decide", {{"approve", false}, {"reqId", "r2"}})["ok"], true);
  EXPECT_EQ(hub.call("ak.pending")["result"]["pending"], json::array());

  // A decided request has left the queue, so deciding it again is an error and not a silent
  // repeat.
  const json again = hub.call("ak.decide", {{"approve", true}, {"reqId", "r1"}});
  EXPECT_EQ(again["ok"], false);
  EXPECT_EQ(again["error"], "unknown request: r1");

  // Decisions stay on record after the queue is empty, refusals too, in the order they were made.
  const json decisions = hub.status()["browserDecisions"];
  ASSERT_EQ(decisions.size(), 2u);
  EXPECT_EQ(decisions[0]["reqId"], "r1");
  EXPECT_EQ(decisions[0]["approve"], true);
  EXPECT_EQ(decisions[1]["approve"], false);
}

TEST(DevhubControl, ConfirmSettlesOnlyAGrantedOwnRequest) {
  Devhub hub;
  ASSERT_TRUE(hub.ready());
  // In the state "code" the request is shown but cannot be confirmed yet; the refused call below
  // depends on it.
  ASSERT_EQ(hub.ctl({"own", "own-1", "code", "777", ""}), 0);
  EXPECT_EQ(hub.call("ak.pending")["result"]["own"],
            (json{{"reqId", "own-1"}, {"state", "code"}, {"code", "777"}, {"by", ""}}));
  EXPECT_EQ(hub.call("ak.confirm", {{"reqId", "own-1"}, {"yes", true}})["ok"], false);

  ASSERT_EQ(hub.ctl({"own", "own-1", "granted", "777", "Firefox"}), 0);
  // An id that does not match is refused and must leave the granted request in place, or the next
  // line would fail.
  EXPECT_EQ(hub.call("ak.confirm", {{"reqId", "other"}, {"yes", true}})["ok"], false);
  EXPECT_EQ(hub.call("ak.confirm", {{"reqId", "own-1"}, {"yes", true}})["ok"], true);
  EXPECT_TRUE(hub.call("ak.pending")["result"]["own"].is_null());
  const json answers = hub.status()["ownAnswers"];
  // Three confirmations were sent and one was accepted; the refused ones leave no answer behind.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["yes"], true);
}

TEST(DevhubControl, ConnectorSigninAndVoiceRoundTrips) {
  Devhub hub;
  ASSERT_TRUE(hub.ready());
  const json ask = {{"askId", "a1"},      {"client", "Example AI"}, {"clientHost", "ai.example"},
                    {"tool", "run_command"}, {"group", "shell"}, {"summary", "ls -la"},
                    {"device", "dev-device-1"}, {"exp", 1893456000}};
  ASSERT_EQ(hub.ctl({"connector-add", ask.dump()}), 0);
  // The question has to come back exactly as it was added, with no member lost or added.
  EXPECT_EQ(hub.call("mcp.pending")["result"]["pending"], json::array({ask}));
  // "sometimes" is not a decision the hub knows. The refusal must keep the question pending, for
  // the next call answers the same one.
  EXPECT_EQ(hub.call("mcp.decide", {{"askId", "a1"}, {"by", "the menu bar on this Mac"},
                                    {"decision", "sometimes"}})["ok"],
            false);
  EXPECT_EQ(hub.call("mcp.decide", {{"askId", "a1"}, {"by", "the menu bar on this Mac"},
                                    {"decision", "once"}})["ok"],
            true);
  EXPECT_EQ(hub.call("mcp.pending")["result"]["pending"], json::array());

  ASSERT_EQ(hub.ctl({"signin-add", "gh", "^[A-Z0-9]{4}-[A-Z0-9]{4}$"}), 0);
  EXPECT_EQ(hub.call("signin.watch")["result"]["watching"],
            json::array({{{"cli", "gh"}, {"shape", "^[A-Z0-9]{4}-[A-Z0-9]{4}$"}}}));
  // The code fits the shape given above, four characters, a dash and four more, and its arrival
  // ends the watch.
  EXPECT_EQ(hub.call("signin.code", {{"cli", "gh"}, {"code", "ABCD-1234"}})["ok"], true);
  EXPECT_EQ(hub.call("signin.watch")["result"]["watching"], json::array());

  // Both words are JSON texts: the first an object for the key, the second a quoted string, so
  // "\"hey\"" arrives as hey.
  ASSERT_EQ(hub.ctl({"voice", R"({"code":"F5","ctrl":true})", "\"hey\""}), 0);
  const json voice = hub.call("voice.desktop");
  EXPECT_EQ(voice["result"], (json{{"key", {{"code", "F5"}, {"ctrl", true}}}, {"wake", "hey"}}));
  EXPECT_EQ(hub.call("voice.report", {{"app", "menubar"}, {"detail", ""}, {"state", "ok"}})["ok"],
            true);

  const json status = hub.status();
  EXPECT_EQ(status["signin"]["codes"][0]["code"], "ABCD-1234");
  EXPECT_EQ(status["voice"]["lastReport"]["state"], "ok");
  EXPECT_EQ(status["connectorDecisions"][0]["decision"], "once");
}

TEST(DevhubControl, JournalsEveryRequestAsOneLine) {
  Devhub hub;
  ASSERT_TRUE(hub.ready());
  ASSERT_EQ(hub.call("app.info", json::object())["ok"], true);
  ASSERT_EQ(hub.call("voice.report", {{"app", "menubar"}, {"state", "off"}})["ok"], true);

  const auto lines = journalLines(hub.folder());
  // No waiting is needed: a request is journalled before it is answered, so both lines are there
  // once the calls have returned.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["op"], "app.info");
  EXPECT_EQ(lines[0]["args"], json::object());
  EXPECT_TRUE(std::regex_match(lines[0]["time"].get<std::string>(), kTimePattern));
  EXPECT_EQ(lines[1]["op"], "voice.report");
  EXPECT_EQ(lines[1]["args"]["state"], "off");
}

TEST(DevhubControl, BadInputGetsAnErrorAndTheHubKeepsServing) {
  Devhub hub;
  ASSERT_TRUE(hub.ready());
  struct Case {
    std::string name;
    std::string line;
    std::string error;
  };
  // The error texts are compared word for word, so a change of wording in the hub has to be made
  // here too. The oversized line is 1200 * 1024 = 1,228,800 bytes, against a limit of 1,048,576.
  const std::vector<Case> cases = {
      {"garbage", "hello there\n", "bad request: not a JSON object"},
      {"not utf-8", "\xff\xfe{\n", "bad request: not a JSON object"},
      {"no op", "{\"args\":null}\n", "bad request: no op"},
      {"unknown op", requestLine("nope", nullptr), "unknown operation: nope"},
      {"missing args", requestLine("ak.decide", nullptr),
       "ak.decide needs reqId (text) and approve (true or false)"},
      {"too large", std::string(1200 * 1024, 'a') + "\n", "request too large (over 1 MiB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sent raw and not through call(), because most of these lines could not be built by
    // requestLine.
    const auto reply = hub.exchange(c.line);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->closed);
    const json answer = json::parse(reply->bytes, nullptr, false);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["error"], c.error);
  }
  // A client that connects and goes away without a word.
  const int silent = connectTo(hub.folder() / "control.sock");
  ASSERT_GE(silent, 0);
  ::close(silent);
  // One good request at the end shows that neither the bad lines nor the silent client stopped the
  // hub.
  EXPECT_EQ(hub.call("ak.pending")["ok"], true);
}

// One row of the fault table. The check also receives the console's address, since the modes that
// still answer properly must return it as appUrl, and it is known only once the hub runs.
struct FaultCase {
  std::string name;
  std::vector<std::string> fault;  // words after "fault app.info"
  std::function<void(const Reply&, const std::string& origin)> check;
};

TEST(DevhubFaults, EachModeShapesTheAnswer) {
  Devhub hub;
  ASSERT_TRUE(hub.ready());
  const std::string origin = readFile(hub.folder() / "devhub.url");
  const std::vector<FaultCase> cases = {
      {"garbage", {"garbage"},
       [](const Reply& r, const std::string&) { EXPECT_EQ(r.bytes, "hello not json\n"); }},
      {"close", {"close"},
       [](const Reply& r, const std::string&) {
         EXPECT_TRUE(r.closed);
         EXPECT_EQ(r.bytes, "");
       }},
      {"error", {"error", "the", "hub", "is", "sad"},
       [](const Reply& r, const std::string&) {
         // The words after "error" come back joined by single spaces as one message.
         EXPECT_EQ(json::parse(r.bytes, nullptr, false),
                   (json{{"ok", false}, {"error", "the hub is sad"}}));
       }},
      {"noresult", {"noresult"},
       [](const Reply& r, const std::string&) { EXPECT_EQ(r.bytes, "{\"ok\":true}\n"); }},
      {"delay", {"delay", "0.3"},
       [](const Reply& r, const std::string& o) {
         // Looks at the answer alone: it must be complete after the 0.3 seconds; the time it took
         // is not measured.
         EXPECT_EQ(json::parse(r.bytes, nullptr, false)["result"]["appUrl"], o);
       }},
      {"huge", {"huge", "300000"},
       [](const Reply& r, const std::string& o) {
         // The size asked for counts the whole line with its newline, and the padded line must
         // still parse and hold the real result.
         EXPECT_EQ(r.bytes.size(), 300000u);
         const json answer = json::parse(r.bytes, nullptr, false);
         EXPECT_EQ(answer["ok"], true);
         EXPECT_EQ(answer["result"]["appUrl"], o);
       }},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the command together, for example: fault app.info delay 0.3.
    std::vector<std::string> words = {"fault", "app.info"};
    words.insert(words.end(), c.fault.begin(), c.fault.end());
    ASSERT_EQ(hub.ctl(words), 0);
    const auto reply = hub.exchange(requestLine("app.info", nullptr));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->closed);
    c.check(*reply, origin);
    // Other operations are untouched by a fault on app.info.
    EXPECT_EQ(hub.call("ak.pending")["ok"], true);
    // Clearing before the next row keeps the modes apart, and the call after it shows that the
    // normal answer is back.
    ASSERT_EQ(hub.ctl({"fault-clear", "app.info"}), 0);
    EXPECT_EQ(hub.call("app.info")["result"]["appUrl"], origin);
  }

  // A fault on "*" reaches every operation, until it is cleared.
  ASSERT_EQ(hub.ctl({"fault", "*", "error", "down"}), 0);
  EXPECT_EQ(hub.call("ak.pending")["error"], "down");
  EXPECT_EQ(hub.call("voice.desktop")["error"], "down");
  // Without an operation name the command clears the fault on "*" as well.
  ASSERT_EQ(hub.ctl({"fault-clear"}), 0);
  EXPECT_EQ(hub.call("voice.desktop")["ok"], true);
}

TEST(DevhubFaults, NoCloseAnswersButKeepsTheConnectionOpen) {
  Devhub hub;
  ASSERT_TRUE(hub.ready());
  ASSERT_EQ(hub.ctl({"fault", "ak.pending", "noclose"}), 0);
  const int fd = connectTo(hub.folder() / "control.sock");
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendAll(fd, requestLine("ak.pending", nullptr)));
  // Stops at the newline; as the hub keeps the connection open, reading to its end would use up
  // the whole patience.
  const Reply reply = readReply(fd, kPatience, /*stopAtNewline=*/true);
  EXPECT_FALSE(reply.closed);
  EXPECT_EQ(json::parse(reply.bytes, nullptr, false)["ok"], true);
  char byte;
  EXPECT_EQ(::recv(fd, &byte, 1, MSG_DONTWAIT), -1);  // still open, nothing more
  // EAGAIN tells an open, quiet connection from the others: a closed one would make recv return 0,
  // and a stray byte 1.
  EXPECT_EQ(errno, EAGAIN);
  ::close(fd);
}

TEST(DevhubFaults, HangJournalsButNeverAnswersUntilTheHubStops) {
  Devhub hub;
  ASSERT_TRUE(hub.ready());
  ASSERT_EQ(hub.ctl({"fault", "ak.pending", "hang"}), 0);
  const int fd = connectTo(hub.folder() / "control.sock");
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendAll(fd, requestLine("ak.pending", nullptr)));

  // Waits until the request is in the journal, which proves that the hub has taken it. Without
  // this, the silence checked next could merely mean that the hub had not read it yet.
  ASSERT_TRUE(waitFor([&] {
    const auto lines = journalLines(hub.folder());
    return !lines.empty() && lines.back()["op"] == "ak.pending";
  }));
  char byte;
  EXPECT_EQ(::recv(fd, &byte, 1, MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, EAGAIN);

  std::string out;
  // The stop command must be answered even though another connection is hanging.
  EXPECT_EQ(hub.ctl({"stop"}, &out), 0);
  EXPECT_EQ(out, "ok\n");
  // Stopping releases the hanging connection: it closes without a single byte of answer.
  const Reply rest = readReply(fd, kPatience);
  EXPECT_TRUE(rest.closed);
  EXPECT_EQ(rest.bytes, "");
  ::close(fd);
  // The exit is awaited first, because the pid file may still be there while the hub is shutting
  // down.
  EXPECT_EQ(hub.waitForExit(), std::optional<int>(0));
  EXPECT_FALSE(fs::exists(hub.folder() / "devhub.pid"));
}

// A scenario command, the state file it changes and what that file must then hold. Members not
// listed in expected are not compared.
struct FileCase {
  std::vector<std::string> command;
  std::string file;
  json expected;  // members that must match
};

TEST(DevhubScenario, StateFilesFollowEveryChangeAtomically) {
  Devhub hub;
  ASSERT_TRUE(hub.ready());
  const json linked = {{"id", "dev-device-1"}, {"token", "dev-token"}, {"unknownSince", ""}};
  // The rows run in order on one hub and build on each other: unknown-since follows unlink and
  // must bring id and token back, and link must then empty unknownSince again.
  const std::vector<FileCase> cases = {
      {{"unlink"}, "state.json", {{"device", json::object()}}},
      {{"unknown-since", "2024-03-01T10:00:00Z"},
       "state.json",
       {{"device",
         {{"id", "dev-device-1"}, {"token", "dev-token"}, {"unknownSince", "2024-03-01T10:00:00Z"}}}}},
      {{"link"}, "state.json", {{"device", linked}}},
      {{"disconnect"}, "connection.json", {{"connected", false}, {"name", "Dev User"}}},
      {{"connect", ""}, "connection.json", {{"connected", true}, {"name", ""}}},
      {{"connect", "Ann"}, "connection.json", {{"connected", true}, {"name", "Ann"}}},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.command[0]);
    // A rename gives the file a new inode; writing in place would keep the old one.
    const auto inodeBefore = inodeOf(hub.folder() / c.file);
    ASSERT_EQ(hub.ctl(c.command), 0);
    EXPECT_NE(inodeOf(hub.folder() / c.file), inodeBefore);
    const json content = readJsonFile(hub.folder() / c.file);
    ASSERT_FALSE(content.is_discarded());
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(content[key], value) << key;
  }

  ASSERT_EQ(hub.ctl({"torn", "state"}), 0);
  EXPECT_TRUE(readJsonFile(hub.folder() / "state.json").is_discarded());
  EXPECT_EQ(fs::status(hub.folder() / "state.json").permissions() & fs::perms::all, fs::perms(0600));
  // An empty file would fail to parse as well; this makes sure that torn leaves part of the
  // content behind.
  EXPECT_FALSE(readFile(hub.folder() / "state.json").empty());
  // The next ordinary change must replace the torn file with a whole one.
  ASSERT_EQ(hub.ctl({"link"}), 0);
  EXPECT_EQ(readJsonFile(hub.folder() / "state.json")["device"], linked);

  // The files are replaced through temporary ones, and no such leftover may remain in the folder.
  for (const auto& entry : fs::directory_iterator(hub.folder())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
        << entry.path();
  }
  EXPECT_EQ(fs::status(hub.folder() / "state.json").permissions() & fs::perms::all,
            fs::perms(0600));
}

TEST(DevhubScenario, CtlExitStatusTellsOkErrorAndUnreachable) {
  Devhub hub;
  ASSERT_TRUE(hub.ready());
  struct Case {
    std::vector<std::string> words;
    int status;
  };
  // One good command and then bad ones of different kinds: an unknown word, missing words, an
  // unknown mode, a delay that is not a number, a missing id, broken JSON and an unknown file.
  const std::vector<Case> cases = {
      {{"appurl", "https://console.example"}, 0},
      {{"bogus"}, 1},
      {{"browser-add", "only-an-id"}, 1},
      {{"fault", "ak.pending", "sometimes"}, 1},
      {{"fault", "ak.pending", "delay", "soon"}, 1},
      {{"connector-add", "{\"client\":\"no id\"}"}, 1},
      {{"voice", "{not json"}, 1},
      {{"torn", "everything"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    EXPECT_EQ(hub.ctl(c.words), c.status);
  }
  // The accepted command took effect, and below, the two refused fault commands must not have left
  // a fault set.
  EXPECT_EQ(hub.call("app.info")["result"]["appUrl"], "https://console.example");
  EXPECT_TRUE(hub.status()["faults"].empty());

  std::string ignored;
  // There is no hub to ask in this folder, which must be told apart from a hub that answers with
  // an error.
  EXPECT_EQ(Devhub::runCapturing({DEVHUB_BINARY, "ctl", "--state", "/nonexistent/devhub", "status"},
                                 &ignored),
            2);
}

TEST(DevbinSystemctl, StartsChecksAndRestartsTheDevhub) {
  char pattern[] = "/tmp/devhub-systemctl-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const std::vector<std::string> env = {"MIRRAVEL_STATE=" + dir.string(),
                                        std::string("MIRRAVEL_DEVHUB=") + DEVHUB_BINARY};
  // Takes the words by value because it puts the script's path in front of them. The variables
  // above go to the child process only.
  auto systemctl = [&](std::vector<std::string> words, std::string* out = nullptr) {
    words.insert(words.begin(), DEVHUB_SYSTEMCTL);
    std::string ignored;
    return Devhub::runCapturing(words, out ? out : &ignored, env);
  };
  // 0 when there is no pid file, so that the checks for a positive number fail cleanly.
  auto livePid = [&] {
    const std::string text = readFile(dir / "devhub.pid");
    return text.empty() ? 0 : std::atoi(text.c_str());
  };

  std::string out;
  // Like the real systemctl, is-active tells the state both in words and by a status other than 0.
  EXPECT_NE(systemctl({"--user", "is-active", "mirravel-hub.service"}, &out), 0);
  EXPECT_EQ(out, "inactive\n");
  ASSERT_EQ(systemctl({"--user", "start", "mirravel-hub.service"}), 0);
  // The socket must exist as soon as start returns, so a caller can connect without waiting.
  EXPECT_TRUE(fs::exists(dir / "control.sock"));
  EXPECT_EQ(systemctl({"--user", "is-active", "--quiet", "mirravel-hub.service"}, &out), 0);
  EXPECT_EQ(out, "");
  const int first = livePid();
  ASSERT_GT(first, 0);

  ASSERT_EQ(systemctl({"--user", "restart", "mirravel-hub.service"}), 0);
  const int second = livePid();
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  // The hub was started by the script and is not a child of this test, so waitpid cannot be used
  // and /proc is read instead.
  EXPECT_FALSE(processRunning(first));
  EXPECT_EQ(systemctl({"--user", "frobnicate", "mirravel-hub.service"}), 1);

  // The hub's output and the calls are for this user alone.
  for (const char* file : {"devhub.out", "systemctl.calls"}) {
    EXPECT_EQ(fs::status(dir / file).permissions() & fs::perms::all, fs::perms(0600)) << file;
  }
  // The log holds the arguments of each call made above, in order, with the refused one included.
  EXPECT_EQ(readFile(dir / "systemctl.calls"),
            "--user is-active mirravel-hub.service\n"
            "--user start mirravel-hub.service\n"
            "--user is-active --quiet mirravel-hub.service\n"
            "--user restart mirravel-hub.service\n"
            "--user frobnicate mirravel-hub.service\n");

  // No Devhub object owns this process, so it is ended by hand. The check matters: kill with 0
  // would signal the test's own process group.
  if (second > 0) ::kill(second, SIGTERM);
  // The pid file goes when the hub shuts down; waiting for it keeps the hub from using the folder
  // while it is removed.
  EXPECT_TRUE(waitFor([&] { return !fs::exists(dir / "devhub.pid"); }));
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

// scripts/run.sh's development run, in a copy of the tree whose dependency
// and build steps do nothing and whose companion only reports the modes of
// the state folder and the journal, and stops the hub.
TEST(DevelopmentRun, KeepsTheStateFolderPrivate) {
  struct Row {
    const char* name;
    bool existed;  // a folder an earlier run left, open to others
  };
  for (const Row& row : {Row{"new", false}, Row{"left open", true}}) {
    SCOPED_TRACE(row.name);
    char pattern[] = "/tmp/devhub-run-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path tree = pattern;
    for (const char* folder : {"scripts", "tools/devbin", "build/bin", "home"}) fs::create_directories(tree / folder);
    fs::copy_file(DEVHUB_RUN_SCRIPT, tree / "scripts/run.sh");
    // The stand-in for systemctl, behind one that first tells the folder's
    // mode as run.sh left it, before the hub (which narrows it too) starts.
    fs::copy_file(DEVHUB_SYSTEMCTL, tree / "tools/devbin/systemctl.real");
    const fs::path systemctl = tree / "tools/devbin/systemctl";
    // The second word is the verb, as in "--user start unit". The mode is printed for start alone,
    // and then the call goes on unchanged to the copy named systemctl.real.
    std::ofstream(systemctl) << "#!/bin/sh\n[ \"$2\" = start ] && echo \"before the hub $(stat -c %a \"$MIRRAVEL_STATE\")\"\n"
                                "exec \"$0.real\" \"$@\"\n";
    fs::permissions(systemctl, fs::perms(0755));
    std::ofstream(tree / "scripts/install-deps.sh") << "exit 0\n";
    std::ofstream(tree / "scripts/build.sh") << "exit 0\n";
    fs::create_symlink(DEVHUB_BINARY, tree / "build/bin/mirravel-devhub");
    const fs::path desktop = tree / "build/bin/mirravel-desktop";
    // Takes the companion's place: it prints the two modes while the hub is up and then stops the
    // hub, so the run comes to an end by itself.
    std::ofstream(desktop) << "#!/bin/sh\necho \"state $(stat -c %a \"$MIRRAVEL_STATE\")\"\n"
                              "echo \"journal $(stat -c %a \"$MIRRAVEL_STATE/journal.jsonl\")\"\n"
                              "systemctl --user stop com.mirravel.hub.service\n";
    fs::permissions(desktop, fs::perms(0755));
    if (row.existed) {
      // Made beforehand with mode 755, so the script has to narrow a folder it did not create.
      fs::create_directories(tree / ".dev/state");
      fs::permissions(tree / ".dev/state", fs::perms(0755));
    }
    std::string out;
    // No display would start a desktop session of its own; no runtime
    // folder keeps the user's own service manager out of it.
    EXPECT_EQ(Devhub::runCapturing({"/bin/bash", (tree / "scripts/run.sh").string()}, &out,
                                   {"DISPLAY=:0", "XDG_RUNTIME_DIR=", "MIRRAVEL_STATE=", "MIRRAVEL_DEVHUB_ARGS=",
                                    "HOME=" + (tree / "home").string()}),
              0)
        << out;
    // Printed before the hub starts, so 700 here is the script's own doing. The next two lines are
    // from the companion, with the hub running.
    EXPECT_NE(out.find("before the hub 700\n"), std::string::npos) << out;
    EXPECT_NE(out.find("state 700\n"), std::string::npos) << out;
    EXPECT_NE(out.find("journal 600\n"), std::string::npos) << out;
    std::error_code ignored;
    fs::remove_all(tree, ignored);
  }
}

}  // namespace

#include "app/localsock.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <thread>

#include "support/processes.h"
#include "support/temp_dir.h"

namespace mv {
namespace {

using mvtest::eventually;
using mvtest::TempDir;
using namespace std::chrono_literals;

// A folder that cannot be opened gives the same empty list as an empty one. Names with a leading
// dot are kept, because the search for leftover staging folders depends on them. The order is
// whatever readdir gives.
std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  if (d) ::closedir(d);
  return names;
}

class Local : public ::testing::Test {
 protected:
  TempDir dir;
  Logger log{dir.file("menubar.log")};
  EvalResults results;
  std::mutex mu;
  std::vector<std::string> done;
  // The "visible" callback reads this at each request, so a change made after serve() shows in the
  // next answer.
  bool visible = false;

  void record(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu);
    done.push_back(what);
  }
  // Hands out a copy made under the lock, so a comparison does not race with a callback that is
  // still appending.
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mu);
    return done;
  }

  std::unique_ptr<LocalSocket> serve(bool testSwitch, LocalLimits limits = {}, std::string path = "") {
    if (testSwitch) {
      ::setenv("MIRRAVEL_DESKTOP_TEST", "1", 1);
    } else {
      ::setenv("MIRRAVEL_DESKTOP_TEST", "true", 1);
    }
    LocalCommands commands{
        [this](bool even) { record(even ? "window" : "show"); },
        [this] { record("hide"); },
        [this] { return visible; },
        [this](const std::string& script) {
          record("eval " + script);
          if (script != "slow") results.put("result of " + script);
        },
        [this] { record("terminate"); },
        [this](const std::string& link) { record("link " + link); },
        [this](bool down) { record(down ? "voice down" : "voice up"); },
    };
    if (path.empty()) path = dir.file("menubar.sock");
    auto local = std::make_unique<LocalSocket>(path, log, commands, results, limits);
    std::thread([s = local.get()] { s->serveLocal(); }).detach();
    EXPECT_TRUE(eventually([&] { return local->askRunning("ping"); }, 10s));
    // The switch is read once, when the server starts.
    ::setenv("MIRRAVEL_DESKTOP_TEST", testSwitch ? "0" : "1", 1);
    return local;
  }

  // The answer keeps its newline, as the expected strings do. Writing and reading share one
  // 60-second deadline, and a failed connection gives a text that no case expects.
  std::string ask(const std::string& bytes) {
    auto conn = connectUnix(dir.file("menubar.sock"), Seconds(2));
    if (!conn) return "no connection";
    auto deadline = Clock::now() + std::chrono::seconds(60);
    writeAll(conn.value().get(), bytes, deadline);
    return readLine(conn.value().get(), deadline, 1 << 20).data;
  }
};

// A test's server ends with it; the tasks of connections still open may outlive it.
TEST_F(Local, CommandsWithTheTestSwitchOff) {
  auto local = serve(false);
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("menubar.sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::pair<std::string, std::string> cases[] = {
      {"show\n", "ok\n"},
      {"  show with anything  \n", "ok\n"},
      {"window\n", "ok\n"},
      {"hide\n", "ok\n"},
      {"visible\n", "false\n"},
      {"running\n", "yes\n"},
      {"eval return 1\n", "not allowed\n"},
      {"terminate\n", "not allowed\n"},
      {"SHOW\n", "unknown\n"},
      {"\n", "unknown\n"},
      {"showx\n", "unknown\n"},
      {"link mirravel://open?to=chat\n", "ok\n"},
      {"voice down\n", "ok\n"},
      {"voice up\n", "ok\n"},
      {"voice\n", "unknown\n"},
      {"voice sideways\n", "unknown\n"},
      {"voice DOWN\n", "unknown\n"},
      {"show", "ok\n"},  // no newline: the client closes its side
  };
  for (const auto& [request, answer] : cases) {
    SCOPED_TRACE(request);
    if (request == "show") {
      auto conn = connectUnix(dir.file("menubar.sock"), Seconds(2));
      ASSERT_TRUE(conn);
      writeAll(conn.value().get(), request, Clock::now() + std::chrono::seconds(5));
      ::shutdown(conn.value().get(), SHUT_WR);
      EXPECT_EQ(readLine(conn.value().get(), Clock::now() + std::chrono::seconds(60), 100).data, answer);
    } else {
      EXPECT_EQ(ask(request), answer);
    }
  }
  EXPECT_EQ(calls(), (std::vector<std::string>{"show", "show", "window", "hide", "link mirravel://open?to=chat",
                                               "voice down", "voice up", "show"}));
  visible = true;
  EXPECT_EQ(ask("visible\n"), "true\n");
  EXPECT_TRUE(local->askRunning("anything"));
}

TEST_F(Local, EvalAndTerminateWithTheTestSwitchOn) {
  auto local = serve(true, LocalLimits{Seconds(60), Seconds(0.3)});
  EXPECT_EQ(ask("eval return 1+1\n"), "result of return 1+1\n");
  EXPECT_EQ(ask("terminate\n"), "ok\n");
  // A result that comes too late answers the next "eval".
  EXPECT_EQ(ask("eval slow\n"), "timeout\n");
  // Results are not tied to the request that caused them. "eval next" takes "late" and leaves its
  // own result waiting, which then answers "eval again".
  results.put("late");
  EXPECT_EQ(ask("eval next\n"), "late\n");
  EXPECT_EQ(ask("eval again\n"), "result of next\n");
}

TEST_F(Local, ManyClientsSilentClientsAndHugeLines) {
  auto local = serve(false, LocalLimits{Seconds(2), Seconds(1)});
  // Silent clients take their own tasks and get no answer.
  std::vector<Result<UniqueFd>> silent;
  for (int i = 0; i < 50; ++i) silent.push_back(connectUnix(dir.file("menubar.sock"), Seconds(2)));
  // A line of 1 MiB and more is refused as a whole.
  std::string huge = "show " + std::string(1 << 20, 'x') + "\n";
  EXPECT_EQ(ask(huge), "unknown\n");
  // "eval " and 1,048,476 characters make 1,048,481, just under 1 MiB (1,048,576), so this line is
  // still parsed and refused by its command.
  EXPECT_EQ(ask("eval " + std::string((1 << 20) - 100, 'x') + "\n"), "not allowed\n");
  // 100 clients at once are all answered.
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int i = 0; i < 100; ++i) {
    clients.emplace_back([&] {
      if (ask("visible\n") == "false\n") ++ok;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok, 100);
  for (auto& s : silent) {
    ASSERT_TRUE(s);
    EXPECT_EQ(readLine(s.value().get(), Clock::now() + std::chrono::seconds(30), 100).data, "");
  }
}

TEST_F(Local, StaleSocketFileAndNoServer) {
  LocalSocket client(dir.file("menubar.sock"), log, {}, results);
  EXPECT_FALSE(client.askRunning("show"));
  mvtest::writeText(dir.file("menubar.sock"), "stale");
  EXPECT_FALSE(client.askRunning("show"));
  auto local = serve(false);
  EXPECT_TRUE(client.askRunning("show"));
  // No private staging folder is left behind.
  for (const std::string& name : entriesOf(dir.path())) EXPECT_NE(name.front(), '.') << name;
}

// A path that can never be listened on ends the server with a line; one
// that cannot be listened on for now is tried again each second, with one
// line until it mends.
TEST_F(Local, ListenFailureIsLogged) {
  {
    LocalSocket local(dir.file(std::string(120, 'l') + "/menubar.sock"), log, {}, results);
    local.serveLocal();
  }
  EXPECT_NE(mvtest::readText(dir.file("menubar.log")).find("] window: no local socket: listen "),
            std::string::npos);

  mvtest::writeText(dir.file("blocked"), "a file where the folder goes");
  const std::string path = dir.file("blocked/menubar.sock");
  auto local = std::make_unique<LocalSocket>(path, log, LocalCommands{}, results);
  std::thread([s = local.get()] { s->serveLocal(); }).detach();
  std::this_thread::sleep_for(2500ms);
  ::unlink(dir.file("blocked").c_str());
  EXPECT_TRUE(eventually([&] { return local->askRunning("ping"); }, 10s));
  local.reset();  // ends the server
  std::string lines = mvtest::readText(dir.file("menubar.log"));
  const std::string failed = "] window: no local socket: listen " + path + ": Not a directory\n";
  size_t first = lines.find(failed);
  EXPECT_NE(first, std::string::npos) << lines;
  EXPECT_EQ(lines.find(failed, first + failed.size()), std::string::npos) << lines;
  EXPECT_NE(lines.find("] window: local socket " + path + " made again\n"), std::string::npos) << lines;
}

// The socket file, or its whole folder, removed under the running instance:
// it is made again at its path, private, and a later launch reaches the
// instance there.
TEST_F(Local, RemovedSocketIsMadeAgain) {
  const std::string folder = dir.file("run");
  const std::string path = folder + "/menubar.sock";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  auto local = serve(false, {}, path);
  for (bool wholeFolder : {false, true}) {
    SCOPED_TRACE(wholeFolder ? "the folder" : "the file");
    ::unlink(path.c_str());
    if (wholeFolder) {
      ASSERT_EQ(::rmdir(folder.c_str()), 0);
    }
    ASSERT_TRUE(eventually([&] { return local->askRunning("show"); }, 5s));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_EQ(calls(), (std::vector<std::string>{"show", "show"}));
}

// Every socket path that fits an address is listened on, whatever the
// length of the folder it sits in; the first one that does not fit is
// refused with the reason.
TEST(ListenPrivate, EveryPathLengthThatFitsAnAddress) {
  TempDir dir;
  const std::string name = "/menubar.sock";
  const size_t room = sizeof(sockaddr_un::sun_path) - 1;  // the address ends with a NUL
  // The shortest path adds a slash and a one-letter folder. With a temporary path of 20 characters
  // and the 13 of name, that is 35; the last round is one character more than fits.
  for (size_t length = dir.path().size() + 2 + name.size(); length <= room + 1; ++length) {
    std::string folder = dir.path() + "/" + std::string(length - name.size() - dir.path().size() - 1, 'f');
    ASSERT_TRUE(makeFolders(folder));
    std::string path = folder + name;
    ASSERT_EQ(path.size(), length);
    SCOPED_TRACE(length);
    auto listener = listenPrivate(path);
    if (length <= room) {
      ASSERT_TRUE(listener) << listener.error().text;
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISSOCK(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_TRUE(connectUnix(path, Seconds(2)));
      EXPECT_EQ(entriesOf(folder), std::vector<std::string>{"menubar.sock"});
    } else {
      ASSERT_FALSE(listener);
      EXPECT_EQ(listener.error().text, "listen " + path + ": socket path too long");
      EXPECT_EQ(entriesOf(folder), std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace mv

#include "app/localsock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/startup.h"
#include "base/pace.h"
#include "base/process.h"

namespace mv {

namespace {

Error sysError(std::string_view what, int err) { return Error{format("%s: %s", {what, std::strerror(err)})}; }

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

// Listens at path with a socket file that is 0600 from the moment anyone
// can reach it: the socket is bound inside a private folder (0700), its
// mode set, and only then renamed into place. The staging path,
// folder/.msXXXXXX/s, is no longer than folder/menubar.sock, so every
// socket path that fits an address can be listened on.
Result<UniqueFd> listenPrivate(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return Error{format("listen %s: socket path too long", {path})};
  std::string dirTemplate = folderOf(path) + "/.msXXXXXX";
  std::vector<char> dir(dirTemplate.begin(), dirTemplate.end());
  dir.push_back('\0');
  if (!::mkdtemp(dir.data())) return sysError("listen " + path, errno);
  std::string privateDir = dir.data();
  std::string staging = privateDir + "/s";
  auto cleanup = [&] {
    ::unlink(staging.c_str());
    ::rmdir(privateDir.c_str());
  };
  // Only a name shorter than "menubar.sock" could make the staging path the longer one.
  if (staging.size() >= sizeof addr.sun_path) {
    cleanup();
    return Error{format("listen %s: socket path too long", {path})};
  }
  std::memcpy(addr.sun_path, staging.c_str(), staging.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    cleanup();
    return sysError("socket", errno);
  }
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(staging.c_str(), 0600) != 0 || ::listen(fd.get(), 128) != 0 ||
      ::rename(staging.c_str(), path.c_str()) != 0) {
    int err = errno;
    cleanup();
    return sysError("listen " + path, err);
  }
  ::rmdir(privateDir.c_str());
  return fd;
}

std::string sockPath(const Folders& f) { return joinPath(f.run, "menubar.sock"); }

LocalSocket::LocalSocket(std::string sockPath, Logger& log, LocalCommands commands, EvalResults& evalResults,
                         LocalLimits limits, bool sticky)
    : sockPath_(std::move(sockPath)),
      log_(log),
      commands_(std::move(commands)),
      evalResults_(evalResults),
      limits_(limits),
      sticky_(sticky) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) == 0) {
    stopRead_.reset(ends[0]);
    stopWrite_.reset(ends[1]);
  }
}

LocalSocket::~LocalSocket() {
  stopWrite_.reset();  // the serving thread sees its pipe's writer go
  std::unique_lock<std::mutex> lock(mu_);
  stopped_.wait(lock, [this] { return !serving_; });
}

void LocalSocket::serveLocal() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    serving_ = true;
  }
  serve();
  std::lock_guard<std::mutex> lock(mu_);
  serving_ = false;
  stopped_.notify_all();
}

Result<UniqueFd> LocalSocket::listenAtPath() {
  remakeRunFolder(folderOf(sockPath_), sticky_);
  auto listener = listenPrivate(sockPath_);
  if (!listener) return listener;
  if (sticky_) ::chmod(sockPath_.c_str(), 01600);
  struct stat st {};
  if (::lstat(sockPath_.c_str(), &st) == 0) {
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  }
  // Readiness is looked at first; a connection gone by then must not block the accept.
  ::fcntl(listener.value().get(), F_SETFL, O_NONBLOCK);
  return listener;
}

// Only a removed file is made again: another file in its place is someone
// else's, and taking it over could leave a later launch with nobody to ask.
bool LocalSocket::fileGone() const {
  struct stat st {};
  return ::lstat(sockPath_.c_str(), &st) != 0 && errno == ENOENT;
}

void LocalSocket::serve() {
  ::unlink(sockPath_.c_str());  // a leftover of an earlier run
  const char* test = std::getenv("MIRRAVEL_DESKTOP_TEST");
  bool testSwitch = test && std::string_view(test) == "1";
  UniqueFd listener;
  bool told = false;  // the failure to listen is logged once until it mends
  for (;;) {
    if (listener.get() < 0 || fileGone()) {
      bool had = listener.get() >= 0;
      auto made = listenAtPath();
      if (made) {
        listener = std::move(made).value();
        if (had || told) log_.logf("window: local socket %s made again", {sockPath_});
        told = false;
      } else {
        listener.reset();
        if (!told) log_.logf("window: no local socket: %v", {made.error()});
        told = true;
        // A path that does not fit an address never will.
        if (sockPath_.size() >= sizeof(sockaddr_un::sun_path)) return;
      }
    }
    // Each second, on the watchers' grid, the socket file is looked at.
    Ready ready = waitReady(listener.get(), POLLIN, pacedDeadline(std::chrono::seconds(1)), stopRead_.get());
    if (ready == Ready::Stopped) return;
    if (ready != Ready::Yes || listener.get() < 0) continue;
    int conn = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      // Out of descriptors is passing; anything else ends the server.
      if (errno == EMFILE || errno == ENFILE) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      return;
    }
    std::thread([this, c = UniqueFd(conn), testSwitch]() mutable { handle(std::move(c), testSwitch); }).detach();
  }
}

void LocalSocket::handle(UniqueFd conn, bool testSwitch) {
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limits_.connection);
  ReadOutcome in = readLine(conn.get(), deadline, kMaxLocalLine);
  // A line over the limit is never acted on in part.
  std::string reply = in.data.size() > kMaxLocalLine ? "unknown" : answer(in.data, testSwitch);
  // Past the deadline the answer can no longer be written: the silent client gets none.
  if (Clock::now() < deadline) writeAll(conn.get(), reply + "\n", deadline);
}

std::string LocalSocket::answer(const std::string& line, bool testSwitch) {
  std::string trimmed = trimSpace(line);
  size_t blank = trimmed.find(' ');
  std::string word = trimmed.substr(0, blank);
  std::string arg = blank == std::string::npos ? std::string() : trimmed.substr(blank + 1);
  if (word == "show" || word == "window") {
    commands_.showWindow(word == "window");
    return "ok";
  }
  if (word == "hide") {
    commands_.hide();
    return "ok";
  }
  if (word == "visible") return commands_.visible() ? "true" : "false";
  // A launch that found no lock to go by asks whether an instance runs.
  if (word == "running") return "yes";
  if (word == "eval") {
    if (!testSwitch) return "not allowed";
    commands_.eval(arg);
    auto result = evalResults_.take(std::chrono::duration_cast<std::chrono::milliseconds>(limits_.evalWait));
    return result ? *result : "timeout";
  }
  if (word == "terminate") {
    if (!testSwitch) return "not allowed";
    commands_.terminate();
    return "ok";
  }
  // A later launch that was given a link of our scheme.
  if (word == "link" && !arg.empty()) {
    commands_.deepLink(arg);
    return "ok";
  }
  // A compositor's key binding: the hold-to-talk key went down or up.
  if (word == "voice" && (arg == "down" || arg == "up")) {
    if (commands_.voice) commands_.voice(arg == "down");
    return "ok";
  }
  return "unknown";
}

bool LocalSocket::askRunning(const std::string& word) { return askRunningAt(sockPath_, word); }

bool askRunningAt(const std::string& path, const std::string& word) { return !answerAt(path, word).empty(); }

std::string answerAt(const std::string& path, const std::string& word) {
  auto conn = connectUnix(path, Seconds(2));
  if (!conn) return {};
  auto deadline = Clock::now() + std::chrono::seconds(10);
  if (writeAll(conn.value().get(), word + "\n", deadline)) return {};
  ReadOutcome in = readLine(conn.value().get(), deadline, kMaxLocalLine);
  return trimSpace(in.data);
}

}  // namespace mv

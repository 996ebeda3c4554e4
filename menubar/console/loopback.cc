#include "console/loopback.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <poll.h>
#include <pthread.h>
#include <re2/re2.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "base/netio.h"
#include "base/uri.h"

namespace mv {

namespace {

constexpr auto kHeaderLimit = std::chrono::seconds(5);  // the whole request must be in by then
constexpr auto kWriteLimit = std::chrono::seconds(5);   // the whole answer must be out by then
constexpr size_t kMaxRequestBytes = 16 * 1024;          // request line and headers together
constexpr int kMaxConnections = 4096;                    // served at once; more wait in the backlog
constexpr size_t kConnectionStack = 1 << 20;

const RE2& idPattern() {
  static const RE2 re("[\\w-]{22,64}");
  return re;
}
const RE2& hashPattern() {
  static const RE2 re("[\\w-]{43}");
  return re;
}

int millisLeft(Clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return ms <= 0 ? 0 : static_cast<int>(ms) + 1;
}

bool waitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    int ms = millisLeft(deadline);
    if (ms == 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, ms);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

void addressOf(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0 || addr.sin_family != AF_INET) return;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  ip = text;
  port = ntohs(addr.sin_port);
}

// The library's own stream limits each read, not the whole request, so a
// client sending a byte a second would keep its connection for ever. This
// one gives the whole request one deadline and one size limit.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(int fd, Clock::time_point readDeadline) : fd_(fd), readDeadline_(readDeadline) {}

  bool is_readable() const override { return pos_ < len_; }
  bool is_writable() const override { return true; }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == len_) {
      if (total_ >= kMaxRequestBytes || !waitReady(fd_, POLLIN, readDeadline_)) return -1;
      ssize_t n = ::recv(fd_, buf_, std::min(sizeof buf_, kMaxRequestBytes - total_), MSG_DONTWAIT);
      if (n == 0) return 0;
      if (n < 0) return -1;
      pos_ = 0;
      len_ = static_cast<size_t>(n);
      total_ += len_;
    }
    size_t take = std::min(size, len_ - pos_);
    std::memcpy(ptr, buf_ + pos_, take);
    pos_ += take;
    return static_cast<ssize_t>(take);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!writing_) {
      writing_ = true;
      writeDeadline_ = Clock::now() + kWriteLimit;
    }
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::send(fd_, ptr + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!waitReady(fd_, POLLOUT, writeDeadline_)) return -1;
      } else {
        return -1;
      }
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(fd_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(fd_, false, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  int fd_;
  Clock::time_point readDeadline_;
  Clock::time_point writeDeadline_{};
  bool writing_ = false;
  char buf_[4096];
  size_t pos_ = 0, len_ = 0, total_ = 0;
};

// A thread per connection instead of the library's fixed pool: a pool of a
// few workers is held up by idle connections, each for its whole deadline,
// while valid requests queue behind them. Every thread ends within the
// deadlines above.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return live_ < kMaxConnections; });
      ++live_;
    }
    auto* task = new Task{std::move(fn), this};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConnectionStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, &ConnectionThreads::run, task);
    pthread_attr_destroy(&attr);
    if (rc != 0) run(task);  // the connection must still be served and closed
  }

  void shutdown() override {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return live_ == 0; });
  }

 private:
  struct Task {
    std::function<void()> fn;
    ConnectionThreads* owner;
  };

  static void* run(void* arg) {
    std::unique_ptr<Task> task(static_cast<Task*>(arg));
    task->fn();
    std::lock_guard<std::mutex> lock(task->owner->mu_);
    --task->owner->live_;
    task->owner->cv_.notify_all();
    return nullptr;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int live_ = 0;  // guarded by mu_
};

class ApproveHttp final : public httplib::Server {
 public:
  // The library listens with a backlog of 5; a burst of connections would
  // then wait for SYN retries. Listening again widens it.
  void widenBacklog() { ::listen(svr_sock_, 1024); }

 private:
  // One request per connection, under the deadlines of DeadlineStream.
  bool process_and_close_socket(socket_t sock) override {
    DeadlineStream stream(sock, Clock::now() + kHeaderLimit);
    bool closed = true;
    bool ok = process_request(stream, true, closed, nullptr);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }
};

// Every answer carries these, whatever the request was.
void answerHeaders(httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("Referrer-Policy", "no-referrer");
}

void notFound(httplib::Response& res) {
  res.status = 404;
  answerHeaders(res);
  res.set_content("404 page not found\n", "text/plain; charset=utf-8");
}

}  // namespace

std::string b64u(std::string_view bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int shift : {18, 12, 6, 0}) out.push_back(alphabet[(v >> shift) & 63]);
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    unsigned v = byte(i) << 16;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
  } else if (rest == 2) {
    unsigned v = byte(i) << 16 | byte(i + 1) << 8;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
  }
  return out;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string sha256(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

ApproveTarget readApproveTarget(std::string_view target) {
  size_t question = target.find('?');
  std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  ApproveTarget t;
  t.path = percentDecode(target.substr(0, question), false).value_or("");
  t.id = firstQueryValue(query, "id").value_or("");
  t.hash = firstQueryValue(query, "hash").value_or("");
  return t;
}

bool approveAccepts(const ApproveRequest& r, int port, std::string_view ownHash) {
  if (r.method != "GET") return false;
  std::string portText = std::to_string(port);
  // A request with two Host headers names no single host.
  if (r.hostCount != 1 || (r.host != "127.0.0.1:" + portText && r.host != "localhost:" + portText)) return false;
  if (!RE2::FullMatch(r.id, idPattern())) return false;
  if (!RE2::FullMatch(r.hash, hashPattern()) || !constantTimeEqual(r.hash, ownHash)) return false;
  if (!r.fetchMode.empty() && r.fetchMode != "navigate") return false;
  if (!r.fetchDest.empty() && r.fetchDest != "document") return false;
  return true;
}

std::string handoverAddress(std::string_view origin, std::string_view id, std::string_view hash,
                            std::string_view nonce) {
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  // id and hash passed the patterns, so they need no escaping as path segments.
  std::string out(origin);
  out += "/desktop-signin#";
  out += id;
  out += ".";
  out += hash;
  out += ".n";
  out += nonce;
  return out;
}

struct Loopback::Server {
  ApproveHttp http;
  std::thread thread;
};

Result<std::shared_ptr<Loopback>> Loopback::startLoopback(OriginSource origin) {
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    return Error{std::string("random source: ") + ERR_error_string(ERR_get_error(), nullptr)};
  }
  std::shared_ptr<Loopback> lb(new Loopback());
  lb->nonce_ = b64u(std::string_view(reinterpret_cast<char*>(raw), sizeof raw));
  OPENSSL_cleanse(raw, sizeof raw);
  lb->hash_ = b64u(sha256(lb->nonce_));
  lb->server_ = std::make_unique<Server>();
  ApproveHttp& http = lb->server_->http;
  http.new_task_queue = [] { return new ConnectionThreads; };
  http.set_keep_alive_max_count(1);
  http.set_read_timeout(5, 0);
  http.set_write_timeout(5, 0);
  http.set_payload_max_length(1024);
  int port = http.bind_to_any_port("127.0.0.1");
  if (port <= 0) return Error{"listen tcp 127.0.0.1:0: cannot listen"};
  http.widenBacklog();
  lb->port_ = port;

  std::string hostHash = lb->hash_, nonce = lb->nonce_;
  // Requests the library refuses to read itself (a method it does not
  // know, a target it cannot split, headers over the limit) get the same
  // answer as every other bad request.
  http.set_error_handler(
      httplib::Server::Handler([](const httplib::Request&, httplib::Response& res) { notFound(res); }));
  http.set_pre_routing_handler([port, hostHash, nonce, origin](const httplib::Request& req,
                                                               httplib::Response& res) {
    // The target as it came: the library's own query reader splits a pair
    // at every "=".
    ApproveTarget target = readApproveTarget(req.target);
    if (target.path != "/approve") {
      notFound(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    ApproveRequest r;
    r.method = req.method;
    r.hostCount = req.get_header_value_count("Host");
    r.host = req.get_header_value("Host");
    r.id = target.id;
    r.hash = target.hash;
    r.fetchMode = req.get_header_value("Sec-Fetch-Mode");
    r.fetchDest = req.get_header_value("Sec-Fetch-Dest");
    if (!approveAccepts(r, port, hostHash)) {
      notFound(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    res.status = 302;
    answerHeaders(res);
    res.set_header("Location", handoverAddress(origin(), r.id, r.hash, nonce));
    return httplib::Server::HandlerResponse::Handled;
  });

  lb->server_->thread = std::thread([&http] { http.listen_after_bind(); });
  // stop() does nothing until the server runs.
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!http.is_running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!http.is_running()) return Error{"listen tcp 127.0.0.1:0: the server did not start"};
  return lb;
}

void Loopback::stop() {
  if (!server_ || !server_->thread.joinable()) return;
  server_->http.stop();
  server_->thread.join();
}

Loopback::~Loopback() { stop(); }

void HandOver::setLoopback(const std::string& address) {
  {
    std::lock_guard<std::mutex> lock(originMu_);
    origin_ = address;
  }
  std::shared_ptr<Loopback> lb;
  {
    std::lock_guard<std::mutex> lock(startMu_);
    if (!current_) {
      auto started = Loopback::startLoopback([this] { return handoverOrigin(); });
      if (!started) {
        log_.logf("hand-over address: %v (the sign-in asks for the code instead)", {started.error()});
        return;
      }
      current_ = started.value();
    }
    lb = current_;
  }
  tell_(lb->port(), lb->hash());
}

std::string HandOver::handoverOrigin() const {
  std::lock_guard<std::mutex> lock(originMu_);
  return origin_;
}

std::shared_ptr<Loopback> HandOver::current() const {
  std::lock_guard<std::mutex> lock(startMu_);
  return current_;
}

}  // namespace mv

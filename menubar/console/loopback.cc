#include "console/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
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
#include <optional>
#include <thread>

#include "base/httphead.h"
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
  // A SHA-256 digest of 32 bytes is 43 characters long in b64u: ten groups of three bytes give 40,
  // and the two bytes left over give 3.
  static const RE2 re("[\\w-]{43}");
  return re;
}

int millisLeft(Clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Adding one makes up for the truncation, so poll does not return just before the deadline. Less
  // than a whole millisecond left counts as expired, which ends waitReady instead of letting it
  // spin with a zero timeout.
  return ms <= 0 ? 0 : static_cast<int>(ms) + 1;
}

bool waitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    int ms = millisLeft(deadline);
    if (ms == 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, ms);
    // An error or hang-up also counts as ready; the recv or send that follows reports it.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// The request's head under one deadline and one size limit for the whole
// of it, so a client sending a byte a second cannot keep its connection.
// Nothing when it did not come whole in time.
std::optional<std::string> readHead(int fd) {
  auto deadline = Clock::now() + kHeaderLimit;
  std::string buf;
  char chunk[4096];
  while (buf.size() < kMaxRequestBytes) {
    if (!waitReady(fd, POLLIN, deadline)) return std::nullopt;
    // MSG_DONTWAIT keeps the deadline in force: if no data is there after all, recv returns EAGAIN
    // instead of blocking. The length is capped so that buf never passes the size limit.
    ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, kMaxRequestBytes - buf.size()), MSG_DONTWAIT);
    if (n == 0) return std::nullopt;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::nullopt;
    }
    // The blank line that ends the head may be split over two reads, so the search starts three
    // bytes before the new data; no more than three old bytes can belong to it.
    size_t from = buf.size() < 3 ? 0 : buf.size() - 3;
    buf.append(chunk, static_cast<size_t>(n));
    size_t end = buf.find("\r\n\r\n", from);
    if (end != std::string::npos) return buf.substr(0, end);
  }
  return std::nullopt;
}

void sendAll(int fd, std::string_view data) {
  auto deadline = Clock::now() + kWriteLimit;
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error; without it SIGPIPE would by default
    // end the process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitReady(fd, POLLOUT, deadline)) return;
    } else {
      return;
    }
  }
}

// Every answer carries no-store and no-referrer, whatever the request was;
// every bad request gets the same 404.
std::string answer(bool found, std::string_view location, bool withBody) {
  std::string out = found ? "HTTP/1.1 302 Found\r\n" : "HTTP/1.1 404 Not Found\r\n";
  out += "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n";
  std::string_view body = found ? "" : "404 page not found\n";
  if (found) {
    out += "Location: ";
    out += location;
    out += "\r\n";
  } else {
    out += "Content-Type: text/plain; charset=utf-8\r\n";
  }
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  if (withBody) out += body;
  return out;
}

// A header value must not carry a line break or a control character.
bool cleanHeaderValue(std::string_view v) {
  for (char c : v) {
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  // Empty text is refused too, which is how serve turns a rejected request into a 404.
  return !v.empty();
}

}  // namespace

std::string b64u(std::string_view bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, cut into four 6-bit indexes. One byte left over gives two
    // characters and two give three, with the missing low bits zero.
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
  // A malformed escape gives an empty path, which never equals "/approve"; a "+" stays a plus
  // here, unlike in the query.
  t.path = percentDecode(target.substr(0, question), false).value_or("");
  t.id = firstQueryValue(query, "id").value_or("");
  t.hash = firstQueryValue(query, "hash").value_or("");
  return t;
}

bool approveAccepts(const ApproveRequest& r, int port, std::string_view ownHash) {
  if (r.method != "GET") return false;
  // Only the two loopback names with this port pass, so a request that came in under another host
  // name is refused.
  std::string portText = std::to_string(port);
  // A request with two Host headers names no single host.
  if (r.hostCount != 1 || (r.host != "127.0.0.1:" + portText && r.host != "localhost:" + portText)) return false;
  if (!RE2::FullMatch(r.id, idPattern())) return false;
  if (!RE2::FullMatch(r.hash, hashPattern()) || !constantTimeEqual(r.hash, ownHash)) return false;
  // Both fetch headers are optional, as not every client sends them. When present they must
  // describe a top-level page load, not a request by a script or for an image.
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

// One thread accepts; each connection gets a thread of its own instead of
// a fixed pool, which idle connections would hold up, each for its whole
// deadline, while valid requests queued behind them. Every connection
// thread ends within the deadlines above.
struct Loopback::Server {
  UniqueFd listener;
  UniqueFd wake[2];  // a byte in wake[1] ends the accepting thread
  std::thread acceptor;
  // Port, hash, nonce and origin are set before the accepting thread starts and not changed
  // afterwards, so connection threads read them without a lock.
  int port = 0;
  std::string hash, nonce;
  OriginSource origin;

  std::mutex mu;
  std::condition_variable cv;
  int live = 0;  // connection threads running; guarded by mu

  struct Task {
    Server* server;
    int fd;
  };

  void serve(int fd) const {
    std::optional<std::string> raw = readHead(fd);
    if (!raw) return;  // incomplete, too slow or too long: no answer
    std::optional<HttpHead> head = readHttpHead(*raw);
    if (!head) {
      sendAll(fd, answer(false, "", true));
      return;
    }
    bool withBody = head->method != "HEAD";
    ApproveTarget target = readApproveTarget(head->target);
    if (target.path != "/approve") {
      sendAll(fd, answer(false, "", withBody));
      return;
    }
    ApproveRequest r;
    r.method = head->method;
    r.hostCount = head->count("Host");
    r.host = head->value("Host");
    r.id = target.id;
    r.hash = target.hash;
    r.fetchMode = head->value("Sec-Fetch-Mode");
    r.fetchDest = head->value("Sec-Fetch-Dest");
    // origin is asked for each accepted request, so a changed console origin applies to the next
    // redirect without restarting the listener.
    std::string location = approveAccepts(r, port, hash) ? handoverAddress(origin(), r.id, r.hash, nonce) : "";
    bool found = cleanHeaderValue(location);
    sendAll(fd, answer(found, location, withBody));
  }

  static void* runConnection(void* arg) {
    std::unique_ptr<Task> task(static_cast<Task*>(arg));
    task->server->serve(task->fd);
    ::shutdown(task->fd, SHUT_RDWR);
    ::close(task->fd);
    // The descriptor is closed before the count drops, so live == 0 means all of them are closed.
    // Notifying under the lock matters: once the lock is free, stop may return and the Server may
    // be destroyed, cv included.
    std::lock_guard<std::mutex> lock(task->server->mu);
    --task->server->live;
    task->server->cv.notify_all();
    return nullptr;
  }

  void startConnection(int fd) {
    {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return live < kMaxConnections; });
      ++live;
    }
    auto* task = new Task{this, fd};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConnectionStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, &Server::runConnection, task);
    pthread_attr_destroy(&attr);
    // This runs on the accepting thread and holds up new connections until it ends. It also frees
    // task and lowers live, so stop is not left waiting.
    if (rc != 0) runConnection(task);  // the connection must still be served and closed
  }

  void acceptLoop() {
    for (;;) {
      pollfd p[2] = {{listener.get(), POLLIN, 0}, {wake[0].get(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The wake pipe is tested before accept, so a pending connection does not delay stopping.
      if (p[1].revents != 0) return;
      int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
      // Out of descriptors: let the connections that hold them end first.
      if (fd < 0 && (errno == EMFILE || errno == ENFILE)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (fd >= 0) startConnection(fd);
    }
  }

  void waitForConnections() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return live == 0; });
  }
};

Result<std::shared_ptr<Loopback>> Loopback::startLoopback(OriginSource origin) {
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    return Error{std::string("random source: ") + ERR_error_string(ERR_get_error(), nullptr)};
  }
  std::shared_ptr<Loopback> lb(new Loopback());
  lb->nonce_ = b64u(std::string_view(reinterpret_cast<char*>(raw), sizeof raw));
  OPENSSL_cleanse(raw, sizeof raw);
  // The hash covers the nonce's text form, not the 32 raw bytes, so whoever compares the two must
  // hash the text.
  lb->hash_ = b64u(sha256(lb->nonce_));

  auto server = std::make_unique<Server>();
  server->listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (server->listener.get() < 0) return Error{std::string("listen tcp 127.0.0.1:0: ") + std::strerror(errno)};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // A wide backlog: a burst of connections would otherwise wait for SYN retries.
  if (::bind(server->listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(server->listener.get(), 1024) != 0 ||
      ::getsockname(server->listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return Error{std::string("listen tcp 127.0.0.1:0: ") + std::strerror(errno)};
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return Error{std::string("listen tcp 127.0.0.1:0: ") + std::strerror(errno)};
  server->wake[0].reset(pipeFds[0]);
  server->wake[1].reset(pipeFds[1]);
  server->port = ntohs(addr.sin_port);
  server->hash = lb->hash_;
  server->nonce = lb->nonce_;
  server->origin = std::move(origin);
  lb->port_ = server->port;
  Server* s = server.get();
  // The thread gets the plain pointer, which stays valid when the unique_ptr moves into lb.
  // Everything the thread reads must be set above this line.
  server->acceptor = std::thread([s] { s->acceptLoop(); });
  lb->server_ = std::move(server);
  return lb;
}

void Loopback::stop() {
  if (!server_ || !server_->acceptor.joinable()) return;
  char byte = 1;
  while (::write(server_->wake[1].get(), &byte, 1) < 0 && errno == EINTR) {
  }
  // Joining comes first: afterwards nothing uses the listener or starts a connection, so live can
  // only fall.
  server_->acceptor.join();
  server_->listener.reset();
  server_->waitForConnections();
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
      // The listener calls back into this object from its connection threads, so the object must
      // outlive it.
      auto started = Loopback::startLoopback([this] { return handoverOrigin(); });
      if (!started) {
        log_.logf("hand-over address: %v (the sign-in asks for the code instead)", {started.error()});
        // current_ stays null, so the next call tries again; tell_ is not reached.
        return;
      }
      current_ = started.value();
    }
    lb = current_;
  }
  // Called on every success, also when the listener already ran, and outside startMu_, so tell_
  // may call current() without a deadlock.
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

#include "console/loopback.h"

#include <re2/re2.h>

#include <chrono>
#include <optional>

#include "base/httpconn.h"
#include "base/httphead.h"
#include "base/uri.h"

namespace mv {

namespace {

// A browser sends its request as soon as it is connected: a connection
// that stays silent, or trickles, only holds a place.
constexpr TcpLimits kLimits{.firstByte = std::chrono::seconds(2),   // the first byte must be in by then
                            .head = std::chrono::seconds(3),        // the whole request must be in by then
                            .write = std::chrono::seconds(5),       // the whole answer must be out by then
                            .headBytes = 16 * 1024};                // request line and headers together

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

// Every answer carries no-store and no-referrer, whatever the request was;
// every bad request gets the same 404.
std::string answer(bool found, std::string_view location, bool withBody) {
  HttpAnswer a;
  a.status = found ? "302 Found" : "404 Not Found";
  a.fields = {{"Cache-Control", "no-store"}, {"Referrer-Policy", "no-referrer"}, {"Connection", "close"}};
  if (found) {
    a.fields.emplace_back("Location", location);
  } else {
    a.fields.emplace_back("Content-Type", "text/plain; charset=utf-8");
    a.body = "404 page not found\n";
  }
  return writeHttpAnswer(a, withBody);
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

namespace {

// The answer to one request's head. An incomplete, too slow or too long
// head never gets here: the server closes it unanswered.
std::string answerApprove(std::string_view raw, int port, const std::string& hash, const std::string& nonce,
                          const Loopback::OriginSource& origin) {
  std::optional<HttpHead> head = readHttpHead(raw);
  if (!head) return answer(false, "", true);
  bool withBody = head->method != "HEAD";
  ApproveTarget target = readApproveTarget(head->target);
  if (target.path != "/approve") return answer(false, "", withBody);
  ApproveRequest r;
  r.method = head->method;
  r.hostCount = head->count("Host");
  r.host = head->value("Host");
  r.id = target.id;
  r.hash = target.hash;
  r.fetchMode = head->value("Sec-Fetch-Mode");
  r.fetchDest = head->value("Sec-Fetch-Dest");
  std::string location = approveAccepts(r, port, hash) ? handoverAddress(origin(), r.id, r.hash, nonce) : "";
  bool found = cleanHeaderValue(location);
  return answer(found, location, withBody);
}

}  // namespace

Result<std::shared_ptr<Loopback>> Loopback::startLoopback(OriginSource origin) {
  auto nonce = randomToken(32);
  if (!nonce) return nonce.error();
  std::shared_ptr<Loopback> lb(new Loopback());
  lb->nonce_ = nonce.value();
  lb->hash_ = b64u(sha256(lb->nonce_));

  auto server = TcpServer::listenLoopback(kLimits);
  if (!server) return server.error();
  lb->server_ = std::move(server).value();
  lb->port_ = lb->server_->port();
  lb->server_->start([port = lb->port_, hash = lb->hash_, nonce = lb->nonce_, origin = std::move(origin)](std::string_view head) {
    return answerApprove(head, port, hash, nonce, origin);
  });
  return lb;
}

void Loopback::stop() {
  if (server_) server_->stop();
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

/*
 * Talks to the loopback HTTP listener over real TCP connections, with requests written out byte by
 * byte so that malformed ones can be sent too. The helpers open a connection, send, read until the
 * server closes or a limit passes, and pick the status and headers out of the raw answer. The
 * fixture starts a new listener for each of its tests and lends it an origin that the test may
 * change between requests. Further tests cover the object that starts the listener once and
 * reports its port and hash, and the encoding, hashing and comparison functions.
 */
#include "console/loopback.h"
#include "support/tcp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <re2/re2.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

int connectTo(int port) { return mvtest::connectLoopback(port); }

// Reads until the server closes or limit passes; "" when nothing came.
std::string readAll(int fd, std::chrono::milliseconds limit) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    // The time left is worked out anew in each round, so a peer that sends a byte now and then
    // cannot stretch the limit. Less than a millisecond rounds down to 0 and ends the loop.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // A timeout and a poll error both end the reading; what has come so far is still returned.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// How many of fds the peer closed, without sending anything, before limit.
size_t closedByPeer(const std::vector<int>& fds, std::chrono::milliseconds limit) {
  // The descriptors are only watched here; closing them stays with the caller.
  std::vector<pollfd> open;
  for (int fd : fds) open.push_back(pollfd{fd, POLLIN, 0});
  size_t closed = 0;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!open.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (::poll(open.data(), open.size(), static_cast<int>(left.count())) <= 0) break;
    std::vector<pollfd> still;
    for (const pollfd& p : open) {
      // Nothing happened on this one yet, so it is watched for another round.
      if (p.revents == 0) {
        still.push_back(pollfd{p.fd, POLLIN, 0});
        continue;
      }
      char c;
      // 0 is an orderly close and ECONNRESET an abrupt one; both count. A connection that delivers
      // a byte is dropped from the watch without being counted, so the total then falls short of
      // the number passed in. MSG_DONTWAIT keeps one descriptor from blocking the rest.
      ssize_t n = ::recv(p.fd, &c, 1, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) ++closed;
    }
    open = std::move(still);
  }
  return closed;
}

// One connection for each request. The answer is complete when the server closes; if it kept the
// connection open, the call would last the whole limit. A failed connection gives "", which
// statusOf turns into 0.
std::string exchange(int port, const std::string& request, std::chrono::milliseconds limit = 30s) {
  int fd = connectTo(port);
  if (fd < 0) return "";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer = readAll(fd, limit);
  ::close(fd);
  return answer;
}

std::string headerOf(const std::string& answer, const std::string& name) {
  // The leading line break keeps the status line out, and (?i) accepts the name in either case.
  // The name goes into the pattern unescaped, so it must hold no special characters of a regular
  // expression. A missing header and an empty one both give "".
  RE2 re("(?i)\r\n" + name + ": ([^\r]*)\r\n");
  std::string value;
  return RE2::PartialMatch(answer, re, &value) ? value : "";
}

int statusOf(const std::string& answer) {
  // In "HTTP/1.1 302 Found" the code is the three characters from index 9. Anything too short or
  // not starting with "HTTP/" gives 0, so an empty answer can be compared like a status.
  return answer.size() > 12 && answer.compare(0, 5, "HTTP/") == 0 ? std::stoi(answer.substr(9, 3)) : 0;
}

class Approve : public ::testing::Test {
 protected:
  // The two slashes at the end are deliberate input: the redirects expected below have a single
  // one before "desktop-signin".
  std::string origin = "http://localhost:3000//";
  std::shared_ptr<Loopback> lb;
  // The shortest id that is accepted; the cases below refuse 21 characters and take up to 64.
  std::string id = "abcdefghijklmnopqrstuv";  // 22 characters

  void SetUp() override {
    // The listener gets a function and not a string, so a test that assigns origin later changes
    // the next redirect.
    auto started = Loopback::startLoopback([this] { return origin; });
    ASSERT_TRUE(started) << started.error().text;
    lb = started.value();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(lb->port()); }
  std::string request(const std::string& method, const std::string& query, const std::string& headers) const {
    return method + " /approve?" + query + " HTTP/1.1\r\n" + headers + "\r\n";
  }
  std::string valid() const { return "id=" + id + "&hash=" + lb->hash(); }
};

TEST_F(Approve, EveryCheckInOrder) {
  // 43 characters are 32 bytes in base64 without padding: 256 bits at 6 a character, rounded up.
  ASSERT_EQ(lb->hash().size(), 43u);
  std::string port = std::to_string(lb->port());
  // As long as the real hash and from the same alphabet, but with another last character whatever
  // the real one is. Only comparing the values can refuse it.
  std::string otherHash = std::string(42, 'A') + (lb->hash().back() == 'B' ? "C" : "B");
  struct Case {
    std::string name, method, target, headers;
    bool accepted;
  };
  // A refused row is meant to be wrong in what its name says and otherwise well formed, so a wrong
  // 302 points to the check that did not hold. The ids with one character added come to 23
  // characters once decoded, inside the range of 22 to 64, so the length cannot be what refuses
  // them. The rows with empty fetch headers show that an empty value is treated like a missing
  // one.
  const std::vector<Case> cases = {
      {.name = "plain navigation", .method = "GET", .target = "/approve?" + valid(),
       .headers = "Host: 127.0.0.1:" + port + "\r\n", .accepted = true},
      {.name = "localhost", .method = "GET", .target = "/approve?" + valid(),
       .headers = "Host: localhost:" + port + "\r\n", .accepted = true},
      {.name = "browser headers", .method = "GET", .target = "/approve?" + valid(),
       .headers = "Host: 127.0.0.1:" + port + "\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n",
       .accepted = true},
      {.name = "empty fetch headers", .method = "GET", .target = "/approve?" + valid(),
       .headers = "Host: 127.0.0.1:" + port + "\r\nSec-Fetch-Mode: \r\nSec-Fetch-Dest: \r\n", .accepted = true},
      {.name = "64-character id", .method = "GET",
       .target = "/approve?id=" + std::string(64, '-') + "&hash=" + lb->hash(),
       .headers = "Host: 127.0.0.1:" + port + "\r\n", .accepted = true},
      {.name = "HEAD", .method = "HEAD", .target = "/approve?" + valid(),
       .headers = "Host: 127.0.0.1:" + port + "\r\n", .accepted = false},
      {.name = "POST", .method = "POST", .target = "/approve?" + valid(),
       .headers = "Host: 127.0.0.1:" + port + "\r\nContent-Length: 0\r\n", .accepted = false},
      {.name = "no port", .method = "GET", .target = "/approve?" + valid(), .headers = "Host: 127.0.0.1\r\n",
       .accepted = false},
      {.name = "other port", .method = "GET", .target = "/approve?" + valid(), .headers = "Host: 127.0.0.1:1\r\n",
       .accepted = false},
      {.name = "capitals", .method = "GET", .target = "/approve?" + valid(),
       .headers = "Host: LOCALHOST:" + port + "\r\n", .accepted = false},
      {.name = "other name", .method = "GET", .target = "/approve?" + valid(),
       .headers = "Host: evil.example:" + port + "\r\n", .accepted = false},
      {.name = "no host", .method = "GET", .target = "/approve?" + valid(), .headers = "", .accepted = false},
      {.name = "two hosts", .method = "GET", .target = "/approve?" + valid(),
       .headers = "Host: 127.0.0.1:" + port + "\r\nHost: evil.example\r\n", .accepted = false},
      {.name = "absolute form", .method = "GET", .target = "http://127.0.0.1:" + port + "/approve?" + valid(),
       .headers = "Host: 127.0.0.1:" + port + "\r\n", .accepted = false},
      {.name = "id of 21", .method = "GET", .target = "/approve?id=" + id.substr(1) + "&hash=" + lb->hash(),
       .headers = "Host: " + host() + "\r\n", .accepted = false},
      {.name = "id of 65", .method = "GET",
       .target = "/approve?id=" + std::string(65, 'a') + "&hash=" + lb->hash(),
       .headers = "Host: " + host() + "\r\n", .accepted = false},
      {.name = "id with a dot", .method = "GET", .target = "/approve?id=" + id + ".&hash=" + lb->hash(),
       .headers = "Host: " + host() + "\r\n", .accepted = false},
      {.name = "id with +", .method = "GET", .target = "/approve?id=" + id + "%2B&hash=" + lb->hash(),
       .headers = "Host: " + host() + "\r\n", .accepted = false},
      {.name = "id with =", .method = "GET", .target = "/approve?id=" + id + "%3D&hash=" + lb->hash(),
       .headers = "Host: " + host() + "\r\n", .accepted = false},
      {.name = "id with /", .method = "GET", .target = "/approve?id=" + id + "%2F&hash=" + lb->hash(),
       .headers = "Host: " + host() + "\r\n", .accepted = false},
      {.name = "hash of 42", .method = "GET", .target = "/approve?id=" + id + "&hash=" + lb->hash().substr(1),
       .headers = "Host: " + host() + "\r\n", .accepted = false},
      {.name = "hash of 44", .method = "GET", .target = "/approve?id=" + id + "&hash=" + lb->hash() + "A",
       .headers = "Host: " + host() + "\r\n", .accepted = false},
      {.name = "another hash", .method = "GET", .target = "/approve?id=" + id + "&hash=" + otherHash,
       .headers = "Host: " + host() + "\r\n", .accepted = false},
      {.name = "no parameters", .method = "GET", .target = "/approve", .headers = "Host: " + host() + "\r\n",
       .accepted = false},
      {.name = "script fetch", .method = "GET", .target = "/approve?" + valid(),
       .headers = "Host: " + host() + "\r\nSec-Fetch-Mode: cors\r\n", .accepted = false},
      {.name = "no-cors", .method = "GET", .target = "/approve?" + valid(),
       .headers = "Host: " + host() + "\r\nSec-Fetch-Mode: no-cors\r\n", .accepted = false},
      {.name = "iframe", .method = "GET", .target = "/approve?" + valid(),
       .headers = "Host: " + host() + "\r\nSec-Fetch-Dest: iframe\r\n", .accepted = false},
      {.name = "image", .method = "GET", .target = "/approve?" + valid(),
       .headers = "Host: " + host() + "\r\nSec-Fetch-Dest: image\r\n", .accepted = false},
      {.name = "dest empty", .method = "GET", .target = "/approve?" + valid(),
       .headers = "Host: " + host() + "\r\nSec-Fetch-Dest: empty\r\n", .accepted = false},
      {.name = "trailing slash", .method = "GET", .target = "/approve/?" + valid(),
       .headers = "Host: " + host() + "\r\n", .accepted = false},
      // A pair holds one "=": whatever follows it is part of the value.
      {.name = "id ending in =", .method = "GET", .target = "/approve?id=" + id + "=&hash=" + lb->hash(),
       .headers = "Host: " + host() + "\r\n", .accepted = false},
      {.name = "id after a=", .method = "GET", .target = "/approve?id=a.b=" + id + "&hash=" + lb->hash(),
       .headers = "Host: " + host() + "\r\n", .accepted = false},
      {.name = "hash ending in =", .method = "GET", .target = "/approve?id=" + id + "&hash=" + lb->hash() + "=",
       .headers = "Host: " + host() + "\r\n", .accepted = false},
      {.name = "hash after a=", .method = "GET", .target = "/approve?id=" + id + "&hash=x=" + lb->hash(),
       .headers = "Host: " + host() + "\r\n", .accepted = false},
      {.name = "second ? after the query", .method = "GET", .target = "/approve?" + valid() + "?",
       .headers = "Host: " + host() + "\r\n", .accepted = false},
      {.name = "second ? before the query", .method = "GET", .target = "/approve??" + valid(),
       .headers = "Host: " + host() + "\r\n", .accepted = false},
      {.name = "? in the id", .method = "GET", .target = "/approve?id=" + id + "?&hash=" + lb->hash(),
       .headers = "Host: " + host() + "\r\n", .accepted = false},
      {.name = "unknown method", .method = "FOO", .target = "/approve?" + valid(),
       .headers = "Host: " + host() + "\r\n", .accepted = false},
      {.name = "PROPFIND", .method = "PROPFIND", .target = "/approve?" + valid(),
       .headers = "Host: " + host() + "\r\n", .accepted = false},
      {.name = "OPTIONS", .method = "OPTIONS", .target = "/approve?" + valid(),
       .headers = "Host: " + host() + "\r\n", .accepted = false},
  };
  // The fragment is id, hash and nonce, joined by dots. None of the three can hold a dot, so the
  // parts can be told apart. The nonce is an "n" and 43 characters, and the host is followed by
  // one slash although origin ends in two.
  RE2 redirect("http://localhost:3000/desktop-signin#[A-Za-z0-9_-]{22,64}\\." + lb->hash() + "\\.n[A-Za-z0-9_-]{43}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer = exchange(lb->port(), c.method + " " + c.target + " HTTP/1.1\r\n" + c.headers + "\r\n");
    if (c.accepted) {
      EXPECT_EQ(statusOf(answer), 302) << answer;
      EXPECT_TRUE(RE2::FullMatch(headerOf(answer, "Location"), redirect)) << answer;
    } else {
      EXPECT_EQ(statusOf(answer), 404) << answer;
      // An answer to HEAD carries no body, so only its status and headers are checked.
      if (c.method != "HEAD") {
        EXPECT_NE(answer.find("\r\n\r\n404 page not found\n"), std::string::npos) << answer;
      }
    }
    // Both headers are required on refusals as well as on redirects, since the address asked for
    // carries the id and the hash.
    EXPECT_EQ(headerOf(answer, "Cache-Control"), "no-store") << answer;
    EXPECT_EQ(headerOf(answer, "Referrer-Policy"), "no-referrer") << answer;
  }
  // Other paths get the same 404.
  std::string other = exchange(lb->port(), "GET / HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  EXPECT_EQ(statusOf(other), 404);
  EXPECT_NE(other.find("404 page not found\n"), std::string::npos);
}

TEST_F(Approve, RedirectFollowsTheLatestOrigin) {
  std::string first = exchange(lb->port(), request("GET", valid(), "Host: " + host() + "\r\n"));
  // Changed while the listener runs: the second redirect must follow it without a restart.
  origin = "https://console.example.com/";
  std::string second = exchange(lb->port(), request("GET", valid(), "Host: " + host() + "\r\n"));
  std::string a = headerOf(first, "Location"), b = headerOf(second, "Location");
  // rfind with position 0 only tries the start of the string, so this is a test for a prefix.
  ASSERT_EQ(a.rfind("http://localhost:3000/desktop-signin#", 0), 0u) << a;
  ASSERT_EQ(b.rfind("https://console.example.com/desktop-signin#", 0), 0u) << b;
  // The nonce stays the same for the life of the listener.
  EXPECT_EQ(a.substr(a.find('#')), b.substr(b.find('#')));
}

TEST_F(Approve, SlowAndIdleClientsDoNotHoldUpOthers) {
  // 1,000 connections that send nothing, one that sends a byte at a time,
  // and one with headers far over the limit.
  // Both ends live in this process: make room for 2,000 descriptors and more.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  // Raises the soft limit to 8192 or to the hard limit, whichever is lower, and never reduces it.
  // A soft limit of 1024 under a hard one of 4096 becomes 4096.
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 8192));
  ::setrlimit(RLIMIT_NOFILE, &files);
  // 1,000 connections take 2,000 descriptors, one for each end; the other 200 are for the
  // remaining clients and whatever else is open.
  ASSERT_GE(files.rlim_cur, 2200u) << "too few file descriptors allowed";
  std::vector<int> idle;
  for (int i = 0; i < 1000; ++i) {
    int fd = connectTo(lb->port());
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  int slow = connectTo(lb->port());
  std::thread slowSender([&] {
    std::string req = request("GET", valid(), "Host: " + host() + "\r\nX-Pad: " + std::string(40, 'x') + "\r\n");
    // The request is about 170 bytes, so at four a second it takes more than 40 seconds to send.
    for (char c : req) {
      // Fails once the connection is gone, which ends the thread before the whole request is out.
      if (::send(slow, &c, 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(250ms);
    }
  });
  std::string huge = request("GET", valid(), "Host: " + host() + "\r\n" + std::string(64 * 1024, 'a') + ": b\r\n");
  int hugeStatus = statusOf(exchange(lb->port(), huge));
  // The server may close before the client has read an answer, which gives 0, or refuse with 404.
  // What must not come back is a redirect.
  EXPECT_TRUE(hugeStatus == 0 || hugeStatus == 404) << hugeStatus;

  // A valid request is answered at once while the idle ones are held:
  // nothing queues it behind them, and the oldest of them make room.
  std::string answer = exchange(lb->port(), request("GET", valid(), "Host: " + host() + "\r\n"), 1s);
  // The limit of one second, in place of the usual 30, is what tests "at once": a later answer
  // would be read as "" and give status 0.
  EXPECT_EQ(statusOf(answer), 302) << answer;

  // The slow client is cut off at the header deadline, long before it
  // could finish its request.
  std::string slowAnswer = readAll(slow, 60s);
  // Not a byte comes back. A server that waited for the whole request would have answered after
  // some 43 seconds, still within the 60 allowed here.
  EXPECT_EQ(slowAnswer, "");
  ::shutdown(slow, SHUT_RDWR);
  // The shutdown before this makes the next send fail, so the join does not wait for the rest of
  // the request. The descriptor is closed only after the join; otherwise its number could be
  // reused while the thread is still sending to it.
  slowSender.join();
  ::close(slow);
  // Idle connections are closed by the server, not left for ever: all of
  // them within one deadline, far above the server's header limit.
  EXPECT_EQ(closedByPeer(idle, 60s), idle.size());
  // The server closed its ends; these are the test's own and still count against the descriptor
  // limit.
  for (int fd : idle) ::close(fd);
}

TEST(HandOver, StartsOneListenerAndTellsTheWindow) {
  mvtest::TempDir dir;
  Logger log(dir.file("menubar.log"));
  std::mutex mu;
  std::vector<std::pair<int, std::string>> told;
  // Called from several threads at once below, so the list is guarded. The mutex and the list are
  // declared before handOver and therefore outlive it.
  HandOver handOver(log, [&](int port, const std::string& hash) {
    std::lock_guard<std::mutex> lock(mu);
    told.emplace_back(port, hash);
  });
  // Before the first setLoopback the origin is the built-in one.
  EXPECT_EQ(handOver.handoverOrigin(), kConsoleOrigin);
  std::vector<std::thread> callers;
  // Eight first calls race to start the listener.
  for (int i = 0; i < 8; ++i) callers.emplace_back([&] { handOver.setLoopback("https://a.example"); });
  for (auto& t : callers) t.join();
  // Each call reports to the window, including those that found the listener already there.
  ASSERT_EQ(told.size(), 8u);
  // The same port and hash in each report mean that the race started a single listener.
  for (const auto& t : told) EXPECT_EQ(t, told.front());
  auto lb = handOver.current();
  ASSERT_TRUE(lb);
  EXPECT_EQ(told.front(), std::make_pair(lb->port(), lb->hash()));
  handOver.setLoopback("https://b.example");
  EXPECT_EQ(handOver.handoverOrigin(), "https://b.example");
  // A new origin changes only where redirects go: the same listener object stays, so the port and
  // hash already reported remain valid.
  EXPECT_EQ(handOver.current(), lb);
  lb->stop();
}

TEST(B64u, KnownValues) {
  EXPECT_EQ(b64u(""), "");
  // The byte 0x66 is 011001 10; filled up with zeros that is 25 and 32, "Z" and "g". No "=" is
  // added to fill a group of four.
  EXPECT_EQ(b64u("f"), "Zg");
  EXPECT_EQ(b64u("fo"), "Zm8");
  EXPECT_EQ(b64u("foo"), "Zm9v");
  // The six-bit groups are 62, 63, 62, 63, the two values where the URL alphabet has "-" and "_"
  // in place of "+" and "/".
  EXPECT_EQ(b64u("\xfb\xff\xbf"), "-_-_");
  EXPECT_EQ(b64u(std::string(32, '\0')).size(), 43u);
  // The published SHA-256 test input. The 43 characters also show that sha256 returns the 32 raw
  // bytes: 64 hex digits would encode to 86.
  EXPECT_EQ(b64u(sha256("abc")), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
  EXPECT_TRUE(constantTimeEqual("abc", "abc"));
  EXPECT_FALSE(constantTimeEqual("abc", "abd"));
  // Strings of different length are unequal, even when one begins with the other.
  EXPECT_FALSE(constantTimeEqual("abc", "abcd"));
}

}  // namespace
}  // namespace mv

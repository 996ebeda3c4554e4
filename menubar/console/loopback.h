// The loopback hand-over listener: a browser that finished a sign-in is
// sent to 127.0.0.1:PORT/approve, which redirects it to the console's
// "/desktop-signin" page with the sign-in id, the hash and the nonce in the
// address's fragment. Only the nonce's hash ever reaches the window.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "console/consoleaddr.h"
#include "base/crypto.h"  // b64u, sha256, constantTimeEqual: the hash's pieces
#include "base/errors.h"
#include "base/log.h"
#include "base/tcpserve.h"

namespace mv {

// What the "/approve" checks look at, taken from one request.
struct ApproveRequest {
  std::string method;
  size_t hostCount = 0;  // how many Host headers came
  std::string host;
  std::string id, hash;  // first values of the query parameters, decoded
  std::string fetchMode, fetchDest;
};

// What a request target names: its path, decoded, and the first values of
// the query's "id" and "hash", read as every query of the companion is
// read (a pair splits at its first "=" only; missing ones are empty).
struct ApproveTarget {
  std::string path, id, hash;
};
ApproveTarget readApproveTarget(std::string_view target);

// Every check of "/approve", in order.
bool approveAccepts(const ApproveRequest& r, int port, std::string_view ownHash);

// origin without trailing "/", "/desktop-signin#", id, ".", hash, ".n", nonce.
std::string handoverAddress(std::string_view origin, std::string_view id, std::string_view hash,
                            std::string_view nonce);

// One listener per process; it serves until stop() (tests) or the end of
// the process.
class Loopback {
 public:
  using OriginSource = std::function<std::string()>;

  static Result<std::shared_ptr<Loopback>> startLoopback(OriginSource origin);
  ~Loopback();

  int port() const { return port_; }
  const std::string& hash() const { return hash_; }
  // How many connections it keeps open at once.
  size_t capacity() const { return server_->capacity(); }
  // Stops serving and closes every open connection.
  void stop();

 private:
  Loopback() = default;

  int port_ = 0;
  std::string hash_;
  std::string nonce_;
  std::unique_ptr<TcpServer> server_;
};

// Records the console origin for the redirect and starts the listener once.
class HandOver {
 public:
  // tell: hands the port and hash to the native side (mvSetLoopback).
  HandOver(Logger& log, std::function<void(int, const std::string&)> tell)
      : log_(log), tell_(std::move(tell)) {}

  void setLoopback(const std::string& address);
  std::string handoverOrigin() const;
  std::shared_ptr<Loopback> current() const;

 private:
  Logger& log_;
  std::function<void(int, const std::string&)> tell_;
  mutable std::mutex originMu_;
  std::string origin_ = kConsoleOrigin;  // guarded by originMu_
  mutable std::mutex startMu_;  // makes reading, starting and keeping current_ one step
  std::shared_ptr<Loopback> current_;
};

}  // namespace mv

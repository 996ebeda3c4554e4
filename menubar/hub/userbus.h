// A small D-Bus client over the user bus's socket for the status check's
// two method calls, so that a status run need not load libsystemd and the
// libraries it pulls in. It speaks only what those calls need: a plain
// "unix:path=" address, EXTERNAL authentication, Hello, method calls with
// text arguments that answer one object path or one text in a variant.
// Anything else (another address form, a byte order not ours) is left to
// the caller's fuller client.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/netio.h"

namespace mv {

// The user bus's socket path as sd_bus_open_user finds it (the session
// bus address, else XDG_RUNTIME_DIR/bus); nullopt when that address is not
// one plain "unix:path=" this client speaks.
std::optional<std::string> plainUserBusPath(const char* sessionAddress, const char* runtimeDir);

// What became of one call.
struct BusReply {
  enum Kind { Answered, Error, Gone, NoReply } kind = Gone;
  std::string errorName;  // for Error
  std::string value;      // for Answered: the object path or the text
};

// The length of the whole message at the front of data, 0 while more is
// needed; nullopt when it cannot be one this client reads.
std::optional<size_t> messageLength(std::string_view data);

// What one whole message says about the call with serial: nullopt when it
// is not that call's answer (a signal, another call's answer); Gone when it
// is malformed. The bytes come from the bus, so nothing in them is trusted.
std::optional<BusReply> readReply(const std::string& message, uint32_t serial, bool textInVariant);

class PlainUserBus {
 public:
  // Connects; false when the socket cannot be reached. The handshake goes
  // out with the first call.
  bool connect(const std::string& socketPath, std::chrono::milliseconds limit);
  bool connected() const { return fd_.get() >= 0; }
  void close() { fd_.reset(); }

  // Calls member with text arguments on destination, never starting it
  // through bus activation. The answer is read as signature "o" or, with
  // textInVariant, as "v" holding an "s".
  BusReply call(const std::string& destination, const std::string& path, const std::string& iface,
                const std::string& member, const std::vector<std::string>& args, bool textInVariant,
                std::chrono::milliseconds limit);

 private:
  bool sendAll(const std::string& data, Clock::time_point deadline);
  enum class Read { Message, Broken, Late };
  // Reads what has come (once), waiting until the deadline for it.
  Read fill(Clock::time_point deadline);
  // The bus's answer to the handshake: Message when it took it.
  Read readAuthAnswer(Clock::time_point deadline);
  // One whole message into message.
  Read readMessage(std::string& message, Clock::time_point deadline);

  UniqueFd fd_;
  uint32_t serial_ = 0;
  std::string pending_;   // read past the last message
  std::string greeting_;  // the handshake, until the first call sends it
};

}  // namespace mv

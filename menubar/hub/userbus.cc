/*
 * Speaks just enough of the D-Bus wire protocol over a Unix socket to make a method call and take
 * one text from its answer. A caller gets a socket path, connects, then calls; connecting only
 * prepares the greeting, and the first call sends it ahead of its own message. Incoming bytes
 * gather in pending_, are cut into whole messages by their header lengths, and are matched to the
 * call by serial number. A broken or malformed stream closes the socket, so the caller must
 * connect again, while a missed deadline leaves it open. There is no locking here, so calls on one
 * connection must not overlap.
 */
#include "hub/userbus.h"

#include <poll.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

namespace mv {

namespace {

// The first byte of a message names its byte order. Numbers are copied in native order both ways,
// so messageLength refuses a message marked with the other order instead of swapping bytes.
constexpr char kOurOrder = std::endian::native == std::endian::little ? 'l' : 'B';
constexpr uint8_t kMethodCall = 1, kMethodReturn = 2, kError = 3;
constexpr uint8_t kNoAutoStart = 0x2;
constexpr uint8_t kFieldPath = 1, kFieldInterface = 2, kFieldMember = 3, kFieldErrorName = 4,
                  kFieldReplySerial = 5, kFieldDestination = 6, kFieldSignature = 8;
// The manager's answers here are a few hundred bytes; anything far larger
// is not one of them.
constexpr size_t kMaxMessage = 1 << 20;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A D-Bus address value with its %XX escapes undone; nullopt when malformed.
std::optional<std::string> unescape(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '%') {
      out += v[i];
      continue;
    }
    // Both digits must be present: "%2F" passes with i = 0 and size 3, then gives 2 * 16 + 15 =
    // 47, a slash, while "%2" is malformed.
    if (i + 2 >= v.size()) return std::nullopt;
    int hi = hexDigit(v[i + 1]), lo = hexDigit(v[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Builds a message or a body. Padding is counted from the start of data, so a body written apart
// keeps its alignment only because encode joins it on at a multiple of 8.
class Writer {
 public:
  std::string data;
  void align(size_t n) {
    while (data.size() % n) data += '\0';
  }
  void byte(uint8_t b) { data += static_cast<char>(b); }
  void u32(uint32_t v) {
    align(4);
    char b[4];
    std::memcpy(b, &v, 4);
    data.append(b, 4);
  }
  void text(const std::string& s) {  // "s" and "o"
    // The length leaves out the closing zero byte, which is still written and which Reader::text
    // steps over.
    u32(static_cast<uint32_t>(s.size()));
    data += s;
    data += '\0';
  }
  void signature(const std::string& s) {  // "g"
    byte(static_cast<uint8_t>(s.size()));
    data += s;
    data += '\0';
  }
  // One header field: a code and a variant, starting on an 8-byte boundary. Code and one-letter
  // signature take 1 + 3 = 4 bytes, so the length of a text value follows without padding.
  void field(uint8_t code, char type, const std::string& value) {
    align(8);
    byte(code);
    signature(std::string(1, type));
    if (type == 'g') {
      signature(value);
    } else {
      text(value);
    }
  }
};

// Walks a message with bounds checks. A failed read clears ok_ for good and yields zero or an
// empty string, so callers may do several reads and test ok() once. It holds a reference, so the
// message must outlive it.
class Reader {
 public:
  Reader(const std::string& m, size_t at) : m_(m), at_(at) {}
  bool ok() const { return ok_; }
  size_t at() const { return at_; }
  void align(size_t n) {
    while (at_ % n) ++at_;
    if (at_ > m_.size()) ok_ = false;
  }
  uint8_t byte() {
    if (at_ + 1 > m_.size()) return fail();
    return static_cast<uint8_t>(m_[at_++]);
  }
  uint32_t u32() {
    align(4);
    if (at_ + 4 > m_.size()) return fail();
    uint32_t v;
    std::memcpy(&v, m_.data() + at_, 4);
    at_ += 4;
    return v;
  }
  std::string text() {
    uint32_t n = u32();
    // Compares by subtraction, so a huge length from the wire cannot overflow the sum; at_ is
    // within the message while ok_ holds. The last test keeps room for the closing zero byte.
    if (!ok_ || n > m_.size() - at_ || m_.size() - at_ - n < 1) return fail(), std::string();
    std::string s = m_.substr(at_, n);
    at_ += n + 1;
    return s;
  }
  std::string signature() {
    uint8_t n = byte();
    if (!ok_ || n > m_.size() - at_ || m_.size() - at_ - n < 1) return fail(), std::string();
    std::string s = m_.substr(at_, n);
    at_ += n + 1u;
    return s;
  }
  // Skips a value of a basic type, or a variant of one; false for others.
  bool skip(char type) {
    switch (type) {
      case 'y': byte(); return ok_;
      case 'b': case 'u': case 'i': u32(); return ok_;
      case 's': case 'o': text(); return ok_;
      case 'g': signature(); return ok_;
      // The size of other types is not known here, so the next field cannot be found and the
      // caller has to stop its walk.
      default: return false;
    }
  }

 private:
  uint8_t fail() {
    ok_ = false;
    return 0;
  }
  const std::string& m_;
  size_t at_;
  bool ok_ = true;
};

// Lays out a method call: a fixed part of 16 bytes, the header fields, padding to 8, then the
// body. Arguments can only be strings.
std::string encode(uint32_t serial, uint8_t flags, const std::string& destination, const std::string& path,
                   const std::string& iface, const std::string& member, const std::vector<std::string>& args) {
  Writer body;
  for (const auto& a : args) body.text(a);
  Writer m;
  m.data += kOurOrder;
  m.byte(kMethodCall);
  m.byte(flags);
  m.byte(1);  // protocol version
  m.u32(static_cast<uint32_t>(body.data.size()));
  m.u32(serial);
  m.u32(0);  // the fields' length, filled in below
  size_t fieldsStart = m.data.size();
  m.field(kFieldPath, 'o', path);
  if (!iface.empty()) m.field(kFieldInterface, 's', iface);
  m.field(kFieldMember, 's', member);
  m.field(kFieldDestination, 's', destination);
  // One "s" for each argument, so two give "ss". Without arguments the body is empty and the field
  // is left out.
  if (!args.empty()) m.field(kFieldSignature, 'g', std::string(args.size(), 's'));
  uint32_t fieldsLen = static_cast<uint32_t>(m.data.size() - fieldsStart);
  // The length sits at byte 12, after four single bytes and two 32-bit numbers. It is taken before
  // the final padding, which messageLength adds back by rounding up.
  std::memcpy(m.data.data() + 12, &fieldsLen, 4);
  m.align(8);
  return m.data + body.data;
}

}  // namespace

// Gives the size of the first message in data, 0 when more bytes are needed, or nullopt when the
// stream cannot be followed. Callers must keep the last two apart: one means read on, the other
// gives up the connection.
std::optional<size_t> messageLength(std::string_view data) {
  if (data.size() < 16) return 0;
  if (data[0] != kOurOrder) return std::nullopt;
  uint32_t bodyLen, fieldsLen;
  std::memcpy(&bodyLen, data.data() + 4, 4);
  std::memcpy(&fieldsLen, data.data() + 12, 4);
  // Checked before the sum, so a bad length neither overflows it nor makes the reader wait for
  // data without bound.
  if (bodyLen > kMaxMessage || fieldsLen > kMaxMessage) return std::nullopt;
  // The fields are padded to 8 before the body. With 61 bytes of fields and 20 of body, 16 + 61 =
  // 77 rounds up to 80, and the total is 100.
  size_t total = ((16 + static_cast<size_t>(fieldsLen) + 7) & ~size_t{7}) + bodyLen;
  return data.size() >= total ? total : 0;
}

// Returns nullopt for a message that does not answer this serial, so the caller reads on. Gone
// means the message is malformed, and Error covers both a refusal and an answer of an unexpected
// type.
std::optional<BusReply> readReply(const std::string& m, uint32_t serial, bool textInVariant) {
  BusReply reply;  // Gone
  std::optional<size_t> total = messageLength(m);
  if (!total || *total != m.size()) return reply;
  uint8_t type = static_cast<uint8_t>(m[1]);
  if (type != kMethodReturn && type != kError) return std::nullopt;
  Reader fields(m, 16);
  uint32_t fieldsLen;
  std::memcpy(&fieldsLen, m.data() + 12, 4);
  size_t fieldsEnd = 16 + fieldsLen;
  std::optional<uint32_t> replyTo;
  std::string errorName, signature;
  while (fields.ok() && fields.at() < fieldsEnd) {
    fields.align(8);
    // Aligning may step over the end of the fields into the padding before the body, which must
    // not be read as another field.
    if (fields.at() >= fieldsEnd) break;
    uint8_t code = fields.byte();
    std::string sig = fields.signature();
    if (!fields.ok() || sig.size() != 1) break;
    if (code == kFieldReplySerial && sig == "u") {
      replyTo = fields.u32();
    } else if (code == kFieldErrorName && sig == "s") {
      errorName = fields.text();
    } else if (code == kFieldSignature && sig == "g") {
      signature = fields.signature();
    } else if (!fields.skip(sig[0])) {
      break;
    }
  }
  if (!fields.ok() || !replyTo) return reply;
  if (*replyTo != serial) return std::nullopt;
  if (type == kError) {
    reply.kind = BusReply::Error;
    reply.errorName = errorName;
    return reply;
  }
  Reader body(m, (fieldsEnd + 7) & ~size_t{7});
  reply.kind = BusReply::Error;  // an answer of another shape is of no use
  if (!textInVariant && signature == "o") {
    reply.value = body.text();
  } else if (textInVariant && signature == "v" && body.signature() == "s") {
    reply.value = body.text();
  } else {
    return reply;
  }
  if (body.ok()) reply.kind = BusReply::Answered;
  return reply;
}

// Finds the socket path, or gives nullopt when the address needs more than a plain path, such as a
// list of several addresses. For example, "unix:path=/run/user/1000/bus,guid=ab" gives
// "/run/user/1000/bus". The runtime folder counts only when no session address is set.
std::optional<std::string> plainUserBusPath(const char* sessionAddress, const char* runtimeDir) {
  if (!sessionAddress || !*sessionAddress) {
    if (!runtimeDir || !*runtimeDir) return std::nullopt;
    return std::string(runtimeDir) + "/bus";
  }
  std::string_view a = sessionAddress;
  constexpr std::string_view unix = "unix:";
  if (a.substr(0, unix.size()) != unix || a.find(';') != std::string_view::npos) return std::nullopt;
  a.remove_prefix(unix.size());
  std::optional<std::string> path;
  while (!a.empty()) {
    size_t comma = a.find(',');
    std::string_view pair = a.substr(0, comma);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = pair.substr(0, eq);
    if (key == "path") {
      path = unescape(pair.substr(eq + 1));
      if (!path || path->empty()) return std::nullopt;
    } else if (key != "guid") {
      return std::nullopt;  // abstract, runtime, tmpdir...: not ours to speak
    }
    if (comma == std::string_view::npos) break;
    a.remove_prefix(comma + 1);
  }
  return path;
}

bool PlainUserBus::sendAll(const std::string& data, Clock::time_point deadline) {
  return !writeAll(fd_.get(), data, deadline).has_value();
}

bool PlainUserBus::connect(const std::string& socketPath, std::chrono::milliseconds limit) {
  // Leftover bytes and serials belong to the old connection; kept, they could be taken for answers
  // on the new one.
  close();
  pending_.clear();
  serial_ = 0;
  auto conn = connectUnix(socketPath, Seconds(std::chrono::duration<double>(limit).count()));
  if (!conn) return false;
  fd_ = std::move(conn).value();
  // The credentials byte, EXTERNAL with our uid in hex digits of its
  // decimal form, then BEGIN and Hello (the bus answers nothing else before
  // Hello): all sent with the first call, so that the handshake costs no
  // round trip of its own. The bus reads them in order.
  std::string uid = std::to_string(::getuid()), hex;
  // Each decimal digit becomes the two hex digits of its character code: uid 1000 is sent as
  // "31303030".
  for (char c : uid) {
    static const char digits[] = "0123456789abcdef";
    hex += digits[(c >> 4) & 0xf];
    hex += digits[c & 0xf];
  }
  // Hello takes serial 1, so the first real call goes out with serial 2 and Hello's answer is
  // passed over as another call's.
  greeting_ = std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\nBEGIN\r\n" +
              encode(++serial_, 0, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", {});
  return true;
}

// Message here means only that some bytes were added to pending_; the callers loop until a whole
// line or message is there.
PlainUserBus::Read PlainUserBus::fill(Clock::time_point deadline) {
  // More is wanted only after a call went out or a message came in part:
  // wait for it before reading, rather than read to hear EAGAIN first.
  char buf[4096];
  for (;;) {
    Ready ready = waitReady(fd_.get(), POLLIN, deadline);
    if (ready == Ready::Failed) return Read::Broken;
    if (ready == Ready::Late) return Read::Late;
    ssize_t n = ::read(fd_.get(), buf, sizeof buf);
    if (n > 0) {
      pending_.append(buf, static_cast<size_t>(n));
      return Read::Message;
    }
    if (n == 0) return Read::Broken;
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return Read::Broken;
  }
}

PlainUserBus::Read PlainUserBus::readAuthAnswer(Clock::time_point deadline) {
  for (;;) {
    size_t end = pending_.find("\r\n");
    if (end != std::string::npos) {
      bool ok = pending_.rfind("OK ", 0) == 0;
      // Only the line is removed. Bytes after it already belong to the first messages and stay for
      // readMessage.
      pending_.erase(0, end + 2);
      return ok ? Read::Message : Read::Broken;
    }
    if (pending_.size() > 512) return Read::Broken;
    if (Read r = fill(deadline); r != Read::Message) return r;
  }
}

PlainUserBus::Read PlainUserBus::readMessage(std::string& message, Clock::time_point deadline) {
  for (;;) {
    std::optional<size_t> total = messageLength(pending_);
    if (!total) return Read::Broken;
    if (*total != 0) {
      message = pending_.substr(0, *total);
      pending_.erase(0, *total);
      return Read::Message;
    }
    if (Read r = fill(deadline); r != Read::Message) return r;
  }
}

BusReply PlainUserBus::call(const std::string& destination, const std::string& path, const std::string& iface,
                            const std::string& member, const std::vector<std::string>& args, bool textInVariant,
                            std::chrono::milliseconds limit) {
  BusReply reply;
  if (!connected()) return reply;  // Gone
  // One deadline covers sending, the handshake and all messages passed over, so a stream of
  // signals cannot stretch the wait.
  auto deadline = Clock::now() + limit;
  std::string out = std::move(greeting_);
  bool greeting = !out.empty();
  // A moved-from string has no guaranteed content; clearing it makes sure the handshake is sent
  // once per connection.
  greeting_.clear();
  uint32_t serial = ++serial_;
  out += encode(serial, kNoAutoStart, destination, path, iface, member, args);
  if (!sendAll(out, deadline)) {
    close();
    return reply;
  }
  if (greeting) {
    Read r = readAuthAnswer(deadline);
    if (r == Read::Late) {
      reply.kind = BusReply::NoReply;
      return reply;
    }
    if (r == Read::Broken) {  // refused, or not a bus
      close();
      return reply;
    }
  }
  for (;;) {
    std::string m;
    Read r = readMessage(m, deadline);
    // The socket stays open. An answer arriving later carries this call's serial, so the next call
    // passes over it.
    if (r == Read::Late) {
      reply.kind = BusReply::NoReply;
      return reply;
    }
    if (r == Read::Broken) {
      close();
      return reply;
    }
    std::optional<BusReply> answer = readReply(m, serial, textInVariant);
    if (!answer) continue;  // a signal, such as NameAcquired, or Hello's answer
    if (answer->kind == BusReply::Gone) close();
    return *answer;
  }
}

}  // namespace mv

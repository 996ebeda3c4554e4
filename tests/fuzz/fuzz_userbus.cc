// The user bus client's reply reader: whatever bytes the socket brings, the
// framing and the reader stay inside the message and never take a message
// for an answer it is not; and an answer well formed around any text gives
// back exactly that text.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "hub/userbus.h"

namespace {

constexpr uint32_t kSerial = 2;

class Message {
 public:
  std::string data;
  void pad(size_t n) {
    while (data.size() % n) data += '\0';
  }
  void u32(uint32_t v) {
    pad(4);
    char b[4];
    std::memcpy(b, &v, 4);
    data.append(b, 4);
  }
  void text(std::string_view s) {
    u32(static_cast<uint32_t>(s.size()));
    data += s;
    data += '\0';
  }
  void signature(std::string_view s) {
    data += static_cast<char>(s.size());
    data += s;
    data += '\0';
  }
};

// A method return to kSerial in our byte order: the reply serial, a
// destination of the caller's choice and the signature; the body holds
// value as an object path, or as a text in a variant.
std::string methodReturn(std::string_view value, std::string_view destination, bool textInVariant) {
  Message body;
  if (textInVariant) body.signature("s");
  body.text(value);
  Message m;
  uint16_t probe = 1;
  m.data += *reinterpret_cast<const char*>(&probe) == 1 ? 'l' : 'B';
  m.data += '\2';  // method return
  m.data += '\1';  // no reply expected
  m.data += '\1';  // protocol version
  m.u32(static_cast<uint32_t>(body.data.size()));
  m.u32(7);
  m.u32(0);
  size_t start = m.data.size();
  m.pad(8);
  m.data += '\6';  // destination
  m.signature("s");
  m.text(destination);
  m.pad(8);
  m.data += '\5';  // reply serial
  m.signature("u");
  m.u32(kSerial);
  m.pad(8);
  m.data += '\10';  // signature
  m.signature("g");
  m.signature(textInVariant ? "v" : "o");
  uint32_t fieldsLen = static_cast<uint32_t>(m.data.size() - start);
  std::memcpy(m.data.data() + 12, &fieldsLen, 4);
  m.pad(8);
  return m.data + body.data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const bool textInVariant = mode & 1;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  if (mode & 2) {
    // A well-formed answer around the input's text (up to the first line
    // feed) with the rest as the destination.
    size_t nl = rest.find('\n');
    std::string_view value = rest.substr(0, nl);
    std::string_view destination = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    std::string m = methodReturn(value, destination, textInVariant);
    FUZZ_CHECK(mv::messageLength(m) == m.size());
    FUZZ_CHECK(mv::messageLength(std::string_view(m).substr(0, m.size() - 1)) == 0);
    auto reply = mv::readReply(m, kSerial, textInVariant);
    FUZZ_CHECK(reply && reply->kind == mv::BusReply::Answered && reply->value == value);
    FUZZ_CHECK(!mv::readReply(m, kSerial + 1, textInVariant));
    auto otherShape = mv::readReply(m, kSerial, !textInVariant);
    FUZZ_CHECK(otherShape && otherShape->kind == mv::BusReply::Error);
    return 0;
  }

  // Any bytes, framed as the client frames what the socket brings.
  std::string pending(rest);
  for (;;) {
    std::optional<size_t> total = mv::messageLength(pending);
    if (!total || *total == 0) break;
    FUZZ_CHECK(*total >= 16 && *total <= pending.size());
    std::string m = pending.substr(0, *total);
    pending.erase(0, *total);
    auto reply = mv::readReply(m, kSerial, textInVariant);
    if (!reply) continue;
    FUZZ_CHECK(reply->value.size() < m.size() && reply->errorName.size() < m.size());
    if (reply->kind == mv::BusReply::Answered) FUZZ_CHECK(m[1] == '\2');
    FUZZ_CHECK(reply->kind != mv::BusReply::NoReply);
  }
  return 0;
}

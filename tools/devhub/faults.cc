/*
 * Turns the words of a fault command into a checked Fault, and a Fault back into JSON. parseFault
 * picks a branch by the first word, checks the argument count and hands numbers to parseSeconds or
 * parseBytes, so a Fault it returns holds only numbers within the limits below. faultJson writes
 * just the fields its mode uses, and faultRunsOperation separates the modes that let the operation
 * take effect from the rest.
 */
#include "faults.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace devhub {
namespace {

constexpr double kNoCloseSeconds = 30;
constexpr double kMaxSeconds = 3600;
// 512 shifted left by 20 bits is 536870912, the same bound that parseFault spells out in its error
// text, so the two must change together.
constexpr std::size_t kMaxHugeBytes = std::size_t{512} << 20;

// strtod stops at the first character it can't use, so "5s" leaves end before the text's end and
// is refused. The isfinite test is needed for NaN, which would slip past both range comparisons
// because they are false for it. out stays untouched on failure.
bool parseSeconds(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value) || value < 0 ||
      value > kMaxSeconds) {
    return false;
  }
  out = value;
  return true;
}

// from_chars accepts no sign and no leading blank for an unsigned type, and reports a number too
// large for size_t through ec instead of wrapping it.
bool parseBytes(const std::string& text, std::size_t& out) {
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 ||
      value > kMaxHugeBytes) {
    return false;
  }
  out = value;
  return true;
}

std::string joinFrom(const std::vector<std::string>& words, std::size_t first) {
  std::string out;
  for (std::size_t i = first; i < words.size(); ++i) {
    if (i > first) out += ' ';
    out += words[i];
  }
  return out;
}

const char* modeName(FaultMode mode) {
  switch (mode) {
    case FaultMode::Hang: return "hang";
    case FaultMode::Garbage: return "garbage";
    case FaultMode::Close: return "close";
    case FaultMode::Error: return "error";
    case FaultMode::Delay: return "delay";
    case FaultMode::NoClose: return "noclose";
    case FaultMode::Huge: return "huge";
    case FaultMode::NoResult: return "noresult";
  }
  return "?";
}

}  // namespace

std::optional<Fault> parseFault(const std::vector<std::string>& words, std::string& error) {
  if (words.empty()) {
    error = "fault needs a mode: hang, garbage, close, error, delay, noclose, huge, noresult";
    return std::nullopt;
  }
  const std::string& mode = words[0];
  const std::size_t extra = words.size() - 1;
  Fault fault;
  if (mode == "hang" || mode == "garbage" || mode == "close" || mode == "noresult") {
    if (extra != 0) {
      error = "fault mode " + mode + " takes no argument";
      return std::nullopt;
    }
    fault.mode = mode == "hang"      ? FaultMode::Hang
                 : mode == "garbage" ? FaultMode::Garbage
                 : mode == "close"   ? FaultMode::Close
                                     : FaultMode::NoResult;
    return fault;
  }
  if (mode == "error") {
    if (extra == 0) {
      error = "fault mode error needs the error text";
      return std::nullopt;
    }
    fault.mode = FaultMode::Error;
    // The words are joined again with single spaces: error, not, ready gives the text "not ready".
    fault.text = joinFrom(words, 1);
    return fault;
  }
  if (mode == "delay" || mode == "noclose") {
    fault.mode = mode == "delay" ? FaultMode::Delay : FaultMode::NoClose;
    // Preset for a bare "noclose", which ends up with 30 seconds, while "noclose 5" overwrites it
    // with 5. A delay can't keep the preset, since it must have exactly one argument.
    fault.seconds = kNoCloseSeconds;
    if (mode == "delay" && extra != 1) {
      error = "fault mode delay needs the seconds";
      return std::nullopt;
    }
    if (extra > 1 || (extra == 1 && !parseSeconds(words[1], fault.seconds))) {
      error = "fault mode " + mode + ": seconds must be a number from 0 to 3600";
      return std::nullopt;
    }
    return fault;
  }
  if (mode == "huge") {
    fault.mode = FaultMode::Huge;
    // The count is tested first, so words[1] is read only when it exists.
    if (extra != 1 || !parseBytes(words[1], fault.bytes)) {
      error = "fault mode huge needs the answer size in bytes (1 to 536870912)";
      return std::nullopt;
    }
    return fault;
  }
  error = "unknown fault mode: " + mode;
  return std::nullopt;
}

json faultJson(const Fault& fault) {
  json out = {{"mode", modeName(fault.mode)}};
  switch (fault.mode) {
    case FaultMode::Error: out["text"] = fault.text; break;
    case FaultMode::Delay:
    case FaultMode::NoClose: out["seconds"] = fault.seconds; break;
    case FaultMode::Huge: out["bytes"] = fault.bytes; break;
    default: break;
  }
  return out;
}

bool faultRunsOperation(FaultMode mode) {
  return mode == FaultMode::Delay || mode == FaultMode::NoClose || mode == FaultMode::Huge ||
         mode == FaultMode::NoResult;
}

}  // namespace devhub

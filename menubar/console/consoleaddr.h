// The console's origin: from the hub when this computer is linked and the
// hub answers, else from MIRRAVEL_APP and the installers' env files, else
// the public console. Resolved anew for every window operation.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hub/control.h"
#include "hub/hubstate.h"

namespace mv {

inline constexpr char kConsoleOrigin[] = "https://app.mirravel.com";

// The env files, in the order they are consulted.
std::vector<std::string> defaultConsoleEnvFiles();

struct AppCheck {
  std::string origin;  // empty when not accepted
  bool ok = false;
};

// Accepts https for any host and http for localhost or 127.0.0.1 only, with
// no user information, path, query or fragment; returns the lower-case
// scheme, "://" and the authority as written.
AppCheck validApp(std::string_view text);

// The last "KEY=value" line of an env file's content, value trimmed of
// blanks and then of double quotes at either end.
std::string envValueIn(std::string_view content, std::string_view key);
// The same for a file; empty when it cannot be read.
std::string envValue(const std::string& path, std::string_view key);

class ConsoleAddress {
 public:
  ConsoleAddress(const HubState& hub, const HubChannel& channel,
                 std::vector<std::string> envFiles = defaultConsoleEnvFiles())
      : hub_(hub), channel_(channel), envFiles_(std::move(envFiles)) {}

  // Never fails and never empty. May block for about 5 s: not for the main thread.
  std::string appURL() const;

 private:
  const HubState& hub_;
  const HubChannel& channel_;
  std::vector<std::string> envFiles_;
};

}  // namespace mv

// A PulseAudio sound server with a virtual microphone, for tests and
// benches that record real audio without a sound card: a null sink fed
// speech, and a remap source on its monitor as the default source (the web
// engine skips monitor sources). Clients find it through PULSE_SERVER.
#pragma once

#include <memory>
#include <string>

#include "support/processes.h"

namespace mvtest {

class SoundServer {
 public:
  // Starts the server with its files under folder and makes the speech
  // sample; false (with why()) when a program is missing or fails.
  bool start(const std::string& folder);
  const std::string& why() const { return why_; }
  // "unix:/path": the value for PULSE_SERVER.
  std::string address() const { return "unix:" + socket_; }

  // Plays speech into the microphone until silence() or stop(); the
  // sample lasts about half a minute. Low latency: with the player's
  // default buffer, every recording would wait a second or two for data.
  void speak();
  void silence();
  // Ends the server (a test of a server that goes away).
  void stop();
  bool restart() { return start(folder_); }
  bool running() { return server_ && server_->running(); }

 private:
  std::string folder_;
  std::string socket_;
  std::string why_;
  std::unique_ptr<Process> server_;
  std::unique_ptr<Process> player_;
};

}  // namespace mvtest

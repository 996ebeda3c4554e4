#include "support/sound_server.h"

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

namespace mvtest {

namespace {

using namespace std::chrono_literals;

// The program's exit status, or -1 when it could not run or did not end.
int runTool(const std::string& path, const std::vector<std::string>& args, const EnvChanges& env = {}) {
  Process tool(path, args, env);
  return tool.wait(30s).value_or(-1);
}

}  // namespace

bool SoundServer::start(const std::string& folder) {
  folder_ = folder;
  socket_ = folder + "/pulse.sock";
  std::filesystem::create_directories(folder + "/runtime");
  chmod((folder + "/runtime").c_str(), 0700);
  for (const char* tool : {"/usr/bin/pulseaudio", "/usr/bin/paplay", "/usr/bin/pactl", "/usr/bin/espeak-ng",
                           "/usr/bin/sox"}) {
    if (!std::filesystem::exists(tool)) {
      why_ = std::string(tool) + " is missing (scripts/install-deps.sh installs it)";
      return false;
    }
  }
  std::ofstream(folder + "/vmic.pa")
      << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket_ << "\n"
      << "load-module module-null-sink sink_name=speakers\n"
      << "load-module module-null-sink sink_name=micfeed rate=48000 channels=1\n"
      << "load-module module-remap-source master=micfeed.monitor source_name=vmic channels=1 "
         "source_properties=device.description=VirtualMic\n"
      // An idle null sink renders in blocks of two seconds: a recording
      // that starts within one hears nothing until it ends. A low-latency
      // loopback on its monitor keeps it in short blocks, as a sound card
      // always is.
      << "load-module module-loopback source=micfeed.monitor sink=speakers latency_msec=10 source_dont_move=true "
         "sink_dont_move=true\n"
      << "set-default-sink speakers\n"
      << "set-default-source vmic\n";
  // Its own runtime folder and home: nothing of a real session is touched.
  EnvChanges env{{"HOME", folder}, {"XDG_RUNTIME_DIR", folder + "/runtime"}, {"PULSE_SERVER", std::nullopt}};
  server_ = std::make_unique<Process>(
      "/usr/bin/pulseaudio",
      std::vector<std::string>{"-n", "-F", folder + "/vmic.pa", "--daemonize=no", "--exit-idle-time=-1",
                               "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--log-target=stderr", "--log-level=error"},
      env);
  bool up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    std::this_thread::sleep_for(100ms);
    up = runTool("/usr/bin/pactl", {"info"}, {{"PULSE_SERVER", address()}}) == 0;
  }
  if (!up) {
    why_ = "the sound server did not answer";
    return false;
  }
  // The null sinks' first blocks began before the loopback asked for short
  // ones: a recording in them would hear nothing.
  auto shortBlocks = std::chrono::steady_clock::now() + 2100ms;
  std::string one = folder + "/speech1.wav";
  if (runTool("/usr/bin/espeak-ng",
              {"-v", "en-us", "-a", "180", "-w", one,
               "Hello there. This is the virtual microphone, speaking for the voice test. One, two, three, four, "
               "five."}) != 0 ||
      runTool("/usr/bin/sox", {one, folder + "/speech.wav", "repeat", "5"}) != 0) {
    why_ = "could not make the speech sample";
    return false;
  }
  std::this_thread::sleep_until(shortBlocks);
  return true;
}

void SoundServer::speak() {
  // A player still running is left alone and the call returns without the pause below; one that
  // reached the end of the sample is replaced.
  if (player_ && player_->running()) return;
  player_ = std::make_unique<Process>(
      "/usr/bin/paplay", std::vector<std::string>{"--latency-msec=10", "-d", "micfeed", folder_ + "/speech.wav"},
      EnvChanges{{"PULSE_SERVER", address()}});
  // The player connects, and the sample's first words, which come in
  // quietly, are past.
  std::this_thread::sleep_for(1s);
}

// Destroying the Process kills the player at once.
void SoundServer::silence() { player_.reset(); }

void SoundServer::stop() {
  player_.reset();
  if (server_) {
    // SIGTERM lets the server shut down in order; if it outlasts the 5 s, the reset below kills
    // it. folder_ is kept, which restart needs.
    server_->signal(SIGTERM);
    server_->wait(5s);
  }
  server_.reset();
}

}  // namespace mvtest

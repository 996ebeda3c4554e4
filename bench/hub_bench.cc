// Side-by-side figures for the hub link, each pair measured in one run:
//  - a control request against the development hub, and a bare connect,
//    write and read-until-close of the same bytes on the same socket;
//  - a whole "mirravel-desktop --status" process, and spawning the service
//    manager's check alone, which it must run.
// Prints each pair's ratio after the benchmark table.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "hub/control.h"
#include "base/process.h"

extern char** environ;

namespace {

std::string stateDir;
std::string socketPath;

pid_t spawnWait(const std::vector<std::string>& args, bool wait) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (wait && pid > 0) waitpid(pid, nullptr, 0);
  return pid;
}

void BM_ControlRequest(benchmark::State& state) {
  mv::HubChannel channel(socketPath);
  for (auto _ : state) {
    auto r = channel.controlRequest("app.info", std::nullopt, mv::Seconds(3));
    if (!r) state.SkipWithError(r.error().text.c_str());
    benchmark::DoNotOptimize(r);
  }
}

void BM_BareExchange(benchmark::State& state) {
  const std::string request = mv::encodeRequest("app.info", std::nullopt);
  for (auto _ : state) {
    auto fd = mv::connectUnix(socketPath, mv::Seconds(3));
    if (!fd) {
      state.SkipWithError(fd.error().text.c_str());
      break;
    }
    auto deadline = mv::Clock::now() + std::chrono::seconds(3);
    mv::writeAll(fd.value().get(), request, deadline);
    auto read = mv::readUntilClose(fd.value().get(), deadline, 1 << 20);
    benchmark::DoNotOptimize(read);
  }
}

void BM_StatusProcess(benchmark::State& state) {
  const std::vector<std::string> args = {std::string(MV_BIN_DIR) + "/mirravel-desktop", "--status"};
  for (auto _ : state) spawnWait(args, true);
}

void BM_ServiceCheckAlone(benchmark::State& state) {
  const std::vector<std::string> args = {*mv::findOnPath("systemctl"), "--user", "is-active", "--quiet",
                                         "com.mirravel.hub.service"};
  for (auto _ : state) spawnWait(args, true);
}

// Each pair runs in alternating rounds, so that drift in the machine's load
// falls on both sides; the ratio is taken of the medians.
void registerPairs(int rounds) {
  for (int i = 0; i < rounds; ++i) {
    benchmark::RegisterBenchmark("BM_ControlRequest", BM_ControlRequest)->UseRealTime();
    benchmark::RegisterBenchmark("BM_BareExchange", BM_BareExchange)->UseRealTime();
  }
  for (int i = 0; i < rounds; ++i) {
    benchmark::RegisterBenchmark("BM_StatusProcess", BM_StatusProcess)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ServiceCheckAlone", BM_ServiceCheckAlone)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
}

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::vector<double>> realTime;  // per round, in the run's unit
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) realTime[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
    ConsoleReporter::ReportRuns(runs);
  }
  double median(const std::string& name) {
    auto v = realTime[name];
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
};

}  // namespace

int main(int argc, char** argv) {
  char templ[] = "/tmp/mvbench-XXXXXX";
  stateDir = mkdtemp(templ);
  socketPath = stateDir + "/control.sock";
  std::string home = stateDir + "/home";
  setenv("HOME", home.c_str(), 1);
  setenv("MIRRAVEL_STATE", stateDir.c_str(), 1);
  setenv("MIRRAVEL_DEVHUB", (std::string(MV_BIN_DIR) + "/mirravel-devhub").c_str(), 1);
  setenv("PATH", (std::string(MV_SOURCE_DIR) + "/tools/devbin:" + getenv("PATH")).c_str(), 1);
  unsetenv("DISPLAY");

  pid_t hub = spawnWait({std::string(MV_BIN_DIR) + "/mirravel-devhub", "serve", "--state", stateDir}, false);
  for (int i = 0; i < 500 && !mv::HubChannel(socketPath).hubAlive(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  registerPairs(3);
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The last lines, "RESULT name=value", are for bench/report.sh: medians
  // in the pair's unit, then the ratio.
  auto ratio = [&](const char* a, const char* b, const char* key, const char* unit) {
    double ma = reporter.median(a), mb = reporter.median(b);
    if (ma > 0 && mb > 0) {
      std::printf("ratio %s / %s = %.2f (medians of rounds)\n", a, b, ma / mb);
      std::printf("RESULT %s_%s=%.3f\nRESULT %s_against_%s=%.3f\nRESULT %s_ratio=%.3f\n", key, unit, ma, key, unit, mb,
                  key, ma / mb);
    }
  };
  ratio("BM_ControlRequest", "BM_BareExchange", "control_request", "ns");
  ratio("BM_StatusProcess", "BM_ServiceCheckAlone", "status_process", "ms");
  benchmark::Shutdown();

  kill(hub, SIGTERM);
  waitpid(hub, nullptr, 0);
  std::string rm = "rm -rf " + stateDir;
  return std::system(rm.c_str()) == 0 ? 0 : 1;
}

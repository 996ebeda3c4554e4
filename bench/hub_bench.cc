// Side-by-side figures for the hub link, each pair measured in one run:
//  - a control request against the development hub, and a bare connect,
//    write and read-until-close of the same bytes on the same socket;
//  - a whole "mirravel-desktop --status" process, and spawning the service
//    manager's check alone, which it must run;
//  - the link state from the hub's state.json, and a bare read of that file.
// Prints each pair's ratio after the benchmark table, then what a 100 MB
// answer costs in memory beside what a plain answer costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "hub/control.h"
#include "hub/hubstate.h"
#include "hub/service.h"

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

class NoManager final : public mv::ServiceManager {
 public:
  bool isLoaded() override { return true; }
  mv::RunResult load() override { return {}; }
  mv::RunResult restart() override { return {}; }
  std::string definitionFile() const override { return ""; }
  std::string loadCommand() const override { return ""; }
  std::string restartCommand() const override { return ""; }
};

void BM_LinkState(benchmark::State& state) {
  NoManager manager;
  mv::Logger log(stateDir + "/bench.log");
  mv::HubService service(manager, log);
  mv::HubChannel channel(socketPath);
  mv::HubState hub(stateDir, channel, service, &log);
  for (auto _ : state) {
    auto link = hub.linkState();
    if (!link.linked) state.SkipWithError("the development hub's state.json is not linked");
    benchmark::DoNotOptimize(link);
  }
}

void BM_BareFileRead(benchmark::State& state) {
  const std::string path = stateDir + "/state.json";
  char buf[4096];
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    benchmark::DoNotOptimize(n);
  }
}

// This process's resident memory in KiB: now, and the peak since the last reset.
long statusKiB(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long value = -1;
  const size_t len = std::strlen(field);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, field, len) == 0 && line[len] == ':') value = std::atol(line + len + 1);
  }
  std::fclose(f);
  return value;
}

struct MemoryCost {
  long peak = -1, kept = -1;  // KiB above what was resident before
};

MemoryCost memoryOf(const char* op) {
  FILE* refs = std::fopen("/proc/self/clear_refs", "w");
  if (!refs) return {};
  std::fputs("5", refs);  // the peak starts again from now
  std::fclose(refs);
  const long before = statusKiB("VmRSS");
  auto r = mv::HubChannel(socketPath).controlRequest(op, std::nullopt, mv::Seconds(20));
  benchmark::DoNotOptimize(r);
  return {statusKiB("VmHWM") - before, statusKiB("VmRSS") - before};
}

// Each pair runs in alternating rounds, so that drift in the machine's load
// falls on both sides; the ratio is taken of the medians.
void registerPairs(int rounds) {
  for (int i = 0; i < rounds; ++i) {
    benchmark::RegisterBenchmark("BM_ControlRequest", BM_ControlRequest)->UseRealTime();
    benchmark::RegisterBenchmark("BM_BareExchange", BM_BareExchange)->UseRealTime();
  }
  for (int i = 0; i < rounds; ++i) {
    benchmark::RegisterBenchmark("BM_LinkState", BM_LinkState)->UseRealTime();
    benchmark::RegisterBenchmark("BM_BareFileRead", BM_BareFileRead)->UseRealTime();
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
  ratio("BM_LinkState", "BM_BareFileRead", "link_state", "ns");

  // A plain answer first, so both start from a process that has made one request.
  MemoryCost plain = memoryOf("ak.pending");
  const std::string devhub = std::string(MV_BIN_DIR) + "/mirravel-devhub";
  spawnWait({devhub, "ctl", "--state", stateDir, "fault", "ak.pending", "huge", "100000000"}, true);
  MemoryCost huge = memoryOf("ak.pending");
  spawnWait({devhub, "ctl", "--state", stateDir, "fault-clear"}, true);
  if (huge.peak >= 0) {
    std::printf("a 100 MB answer: peak +%ld KiB, kept +%ld KiB; a plain answer: peak +%ld KiB, kept +%ld KiB\n",
                huge.peak, huge.kept, plain.peak, plain.kept);
    std::printf("RESULT huge_answer_peak_kib=%ld\nRESULT huge_answer_kept_kib=%ld\nRESULT plain_answer_peak_kib=%ld\n",
                huge.peak, huge.kept, plain.peak);
  }
  benchmark::Shutdown();

  kill(hub, SIGTERM);
  waitpid(hub, nullptr, 0);
  std::string rm = "rm -rf " + stateDir;
  return std::system(rm.c_str()) == 0 ? 0 : 1;
}

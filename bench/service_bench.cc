// The hub's service check, per call, against the user manager this runs
// beside (run it through bench/usermanager_bench.sh): over D-Bus on the
// face's kept connection, beside spawning `systemctl --user is-active`,
// which the check replaced. CPU time is this process's and its children's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "hub/service_dbus.h"
#include "hub/service_systemd.h"

namespace {

double cpuSeconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    getrusage(who, &u);
    total += u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

template <class Service>
void checkLoaded(benchmark::State& state) {
  Service service(std::getenv("HOME"));
  if (!service.isLoaded()) state.SkipWithError("the hub's unit is not loaded");
  double cpu0 = cpuSeconds();
  for (auto _ : state) benchmark::DoNotOptimize(service.isLoaded());
  state.counters["cpu_us_per_check"] =
      benchmark::Counter(1e6 * (cpuSeconds() - cpu0) / static_cast<double>(state.iterations()));
}

void BM_LoadedOverDBus(benchmark::State& state) { checkLoaded<mv::UserManagerService>(state); }
void BM_LoadedBySystemctl(benchmark::State& state) { checkLoaded<mv::SystemdUserService>(state); }

BENCHMARK(BM_LoadedOverDBus)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadedBySystemctl)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

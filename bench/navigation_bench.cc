// The console window's pure decisions, per call: where a navigation goes
// and the name a download gets.
#include <benchmark/benchmark.h>

#include <set>
#include <string>

#include "native/console/downloads/downloadname.h"
#include "native/console/navpolicy.h"

namespace {

// Times two navigation decisions and two download namings, each in its own benchmark. The inputs
// that can be built beforehand are made outside the timed loop, and DoNotOptimize keeps the
// otherwise unused results from being optimised away.
const std::string kOrigin = "http://127.0.0.1:8080";

void BM_NavigationToAnotherOrigin(benchmark::State& state) {
  mv::native::NavigationFacts facts{"https://elsewhere.example/path?q=1", false, mv::native::TargetFrame::Main,
                                    false};
  for (auto _ : state) benchmark::DoNotOptimize(mv::native::decideNavigation(facts, kOrigin));
}
BENCHMARK(BM_NavigationToAnotherOrigin);

// The address is built on kOrigin, so this response comes from the console's own origin, unlike
// the navigation above.
void BM_ResponseOnTheConsole(benchmark::State& state) {
  mv::native::ResponseFacts facts{kOrigin + "/files/report.pdf", false, true, "attachment; filename=report.pdf",
                                  true};
  for (auto _ : state) benchmark::DoNotOptimize(mv::native::decideResponse(facts, kOrigin));
}
BENCHMARK(BM_ResponseOnTheConsole);

// The predicate answers false for every name, so no candidate is ever reported as taken.
void BM_DownloadNameFree(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(mv::native::downloadName("report.pdf", [](const std::string&) { return false; }));
  }
}
BENCHMARK(BM_DownloadNameFree);

// Two names taken, as in "report (3).pdf".
void BM_DownloadNameTwoTaken(benchmark::State& state) {
  // Built once, outside the loop; the lookups in it are still part of the measured time.
  const std::set<std::string> present = {"report.pdf", "report (2).pdf"};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        mv::native::downloadName("report.pdf", [&](const std::string& n) { return present.count(n) > 0; }));
  }
}
BENCHMARK(BM_DownloadNameTwoTaken);

}  // namespace

BENCHMARK_MAIN();

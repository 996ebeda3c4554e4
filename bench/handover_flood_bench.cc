// A real hand-over's latency, from connect to the whole answer, with the
// listener idle (the yardstick) and while another client holds 1,100
// connections open with unfinished requests, the listener's process held
// to 1,024 open files; and the descriptors that process uses.
//   build/bin/handover_flood_bench
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>
#include <vector>

#include "support/handover_flood.h"
#include "support/processes.h"

namespace {

using namespace std::chrono_literals;

// Requests run one after another, so this is also the sample count behind each median and p99.
constexpr int kRequests = 200;

// The two held counts stay 0 when measure() is given no flood, as in the idle run.
struct Figures {
  double medianMs = 0, p99Ms = 0, worstMs = 0;
  int failed = 0;
  size_t mostDescriptors = 0;
  size_t fewestHeld = 0, mostHeld = 0;  // by the flood, while measuring
};

Figures measure(int port, const std::string& hash, pid_t listener, const mvtest::Flood* flood) {
  std::vector<double> ms;
  Figures f;
  for (int i = 0; i < kRequests; ++i) {
    mvtest::HandOverExchange e = mvtest::handOver(port, hash, 10s);
    // An answer other than 302 counts as failed, but its time stays in the sample, so a stalled
    // request also shows in the worst figure.
    if (e.status != 302) ++f.failed;
    ms.push_back(std::chrono::duration<double, std::milli>(e.took).count());
    f.mostDescriptors = std::max(f.mostDescriptors, mvtest::openDescriptors(listener));
    if (flood) {
      size_t held = flood->held();
      // The first sample sets the minimum; starting from the field's 0, std::min would stay at 0.
      f.fewestHeld = i == 0 ? held : std::min(f.fewestHeld, held);
      f.mostHeld = std::max(f.mostHeld, held);
    }
    std::this_thread::sleep_for(10ms);
  }
  std::sort(ms.begin(), ms.end());
  f.medianMs = ms[ms.size() / 2];
  // With 200 sorted samples this is index 198, the second slowest; the median above is index 100,
  // the upper of the two middle ones.
  f.p99Ms = ms[ms.size() * 99 / 100];
  f.worstMs = ms.back();
  return f;
}

void print(const char* name, const Figures& f) {
  std::printf("%-34s median %7.3f ms  p99 %7.3f ms  worst %7.3f ms  failed %d/%d  descriptors %zu\n", name,
              f.medianMs, f.p99Ms, f.worstMs, f.failed, kRequests, f.mostDescriptors);
}

}  // namespace

int main() {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  // Raises the soft limit towards 4,096 as far as the hard limit allows, and never lowers it: soft
  // 1,024 with hard 2,048 gives 2,048.
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
  ::setrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 1300) {
    std::fprintf(stderr, "handover_flood_bench: needs 1,300 descriptors, has %llu\n",
                 static_cast<unsigned long long>(files.rlim_cur));
    return 1;
  }
  mvtest::Process listener(std::string(MV_BIN_DIR) + "/mv-test-handover", {"1024"}, {});
  std::string line;
  // Up to 500 waits of 20 ms, about 10 s. The loop looks for the newline so that a half-written
  // line is not parsed.
  for (int i = 0; i < 500 && line.find('\n') == std::string::npos; ++i) {
    if (listener.wait(20ms)) break;
    line = listener.output();
  }
  int port = 0;
  size_t capacity = 0;
  std::string hash;
  // An empty or unreadable line leaves port at 0, which the check below reports as a failed start.
  std::istringstream(line) >> port >> hash >> capacity;
  if (port <= 0) {
    std::fprintf(stderr, "handover_flood_bench: the listener did not start\n");
    return 1;
  }
  std::printf("hand-over listener at a 1,024-file limit, %zu connections at most, %d requests each\n", capacity,
              kRequests);
  // Measured before the flood exists but on the same listener process, so the two runs differ only
  // in the flood.
  Figures idle = measure(port, hash, listener.pid(), nullptr);
  print("idle (yardstick):", idle);
  Figures flooded;
  {
    mvtest::Flood flood(port, 1100);
    // Waits up to 30 s for the flood to build up, then measures in any case; the held range
    // printed at the end shows what it really kept open.
    for (int i = 0; i < 600 && flood.connectedOnce() < 1100; ++i) std::this_thread::sleep_for(50ms);
    flooded = measure(port, hash, listener.pid(), &flood);
  }
  print("1,100 held by another client:", flooded);
  std::printf("the flood held %zu to %zu connections while measuring; the listener's process %s\n",
              flooded.fewestHeld, flooded.mostHeld, listener.running() ? "still runs" : "ENDED");
  std::printf("RESULT idle_median_ms=%.3f\nRESULT flood_median_ms=%.3f\nRESULT flood_worst_ms=%.3f\n",
              idle.medianMs, flooded.medianMs, flooded.worstMs);
  std::printf("RESULT flood_descriptors=%zu\n", flooded.mostDescriptors);
  // The flood is gone by now, so this also asks whether the listener outlived it.
  return listener.running() && flooded.failed == 0 ? 0 : 1;
}

// The key source's callback for ordinary typing while a combination is
// watched: nanoseconds and heap allocations per event.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "voicekey/voicekeys.h"

namespace {
std::atomic<long long> allocations{0};
}

// Counting replacements of the global allocation functions; GCC cannot see
// that these pair with each other.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

void BM_GoKeyTyping(benchmark::State& state) {
  mv::startVoiceKeys({[](const std::string&) {}, [] { return false; }, nullptr, nullptr});
  mv::withVoiceHold([](mv::voicekey::Hold& h) { h.Set(mv::voicekey::Key{"Space", true}, 49); });
  // Letters, a shifted letter, and the modifier changes around it.
  using enum mv::KeyKind;
  constexpr uint64_t Shift = mv::kFlagShift;
  const struct {
    uint32_t code;
    mv::KeyKind kind;
    uint64_t flags;
  } events[] = {{0, Down, 0},          {0, Up, 0},          {1, Down, 0},    {1, Up, 0},
                {56, Modifiers, Shift}, {2, Down, Shift},    {2, Up, Shift},  {56, Modifiers, 0},
                {49, Down, 0},          {49, Up, 0}};
  long long before = allocations.load();
  size_t i = 0;
  for (auto _ : state) {
    const auto& e = events[i++ % std::size(events)];
    benchmark::DoNotOptimize(mvGoKey(e.code, e.kind, false, e.flags));
  }
  state.counters["allocs_per_event"] =
      benchmark::Counter(static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_GoKeyTyping);

}  // namespace

BENCHMARK_MAIN();

// Client-side latency of bootstrap against a running backend, and the client's
// working set while requests run. Point it at a backend with
//   VELKAR_BENCH_API_URL=http://127.0.0.1:PORT VELKAR_BENCH_TOKEN=... api_bench
// (bench/run_api_bench.sh starts one and does this). Counters:
// median_us / p90_us per request, ws_mib = largest working set seen.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "api_client/api_client.hpp"
#include "platform/os.hpp"

namespace {

using namespace velkar;

struct Samples {
  std::mutex mutex;
  std::vector<double> micros;
  float ws_mib = 0;
};

void report(benchmark::State& state, Samples& s) {
  std::lock_guard lock(s.mutex);
  if (s.micros.empty()) return;
  std::sort(s.micros.begin(), s.micros.end());
  state.counters["median_us"] = s.micros[s.micros.size() / 2];
  state.counters["p90_us"] = s.micros[s.micros.size() * 9 / 10];
  state.counters["ws_mib"] = s.ws_mib;
}

void BM_Bootstrap(benchmark::State& state) {
  static Samples samples;  // shared by the benchmark's threads for one run
  const auto url = os::env_var("VELKAR_BENCH_API_URL");
  const auto token = os::env_var("VELKAR_BENCH_TOKEN");
  if (!url || !token) {
    state.SkipWithError("VELKAR_BENCH_API_URL / VELKAR_BENCH_TOKEN not set");
    return;
  }
  if (state.thread_index() == 0) {
    std::lock_guard lock(samples.mutex);
    samples.micros.clear();
    samples.ws_mib = 0;
  }
  const ApiClient client(*url, *token);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto reply = client.bootstrap();
    const auto t1 = std::chrono::steady_clock::now();
    if (!reply) {
      state.SkipWithError(reply.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(reply->nodes.size());
    const float ws = os::working_set_mib();
    // Recorded inside the loop: the loop's end is a barrier for all threads.
    std::lock_guard lock(samples.mutex);
    samples.micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    samples.ws_mib = std::max(samples.ws_mib, ws);
  }
  if (state.thread_index() == 0) report(state, samples);
}
BENCHMARK(BM_Bootstrap)->Iterations(500)->UseRealTime();
BENCHMARK(BM_Bootstrap)->Iterations(200)->Threads(4)->UseRealTime();

void BM_WorkingSetIdle(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(os::working_set_mib());
  state.counters["ws_mib"] = os::working_set_mib();
}
BENCHMARK(BM_WorkingSetIdle)->Iterations(1);

}  // namespace

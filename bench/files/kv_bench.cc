// Latency of kv_set and kv_get through their command bodies with 1,000
// names in the store (every set reads and decrypts the whole index, and
// replaces its entry file with a flush to disk).
#include <benchmark/benchmark.h>

#include "files/test_app.h"
#include "kv/commands.h"
#include "kv/kv.h"
#include "vault/memory_store.h"

namespace velquin::kv {
namespace {

constexpr int kNames = 1000;

struct Filled {
  test::TestApp app;
  Filled() {
    reset();
    (void)app.state().manage<vault::SecretStore>(std::make_shared<vault::MemoryStore>());
    for (int i = 0; i < kNames; ++i)
      (void)app.call(kv_set, "kv_set",
                     Json{{"name", "name." + std::to_string(i)}, {"value", std::string(200, 'v')}});
  }
  ~Filled() { reset(); }
};

Filled& filled() {
  static Filled f;  // built once for all three benchmarks
  return f;
}

void BM_KvSetExisting(benchmark::State& state) {
  Filled& f = filled();
  int i = 0;
  for (auto _ : state) {
    auto r = f.app.call(
        kv_set, "kv_set",
        Json{{"name", "name." + std::to_string(i++ % kNames)}, {"value", std::string(200, 'w')}});
    if (!r) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_KvSetExisting)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_KvGet(benchmark::State& state) {
  Filled& f = filled();
  int i = 0;
  for (auto _ : state) {
    auto r = f.app.call(kv_get, "kv_get", Json{{"name", "name." + std::to_string(i++ % kNames)}});
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_KvGet)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_KvNames(benchmark::State& state) {
  Filled& f = filled();
  for (auto _ : state) {
    auto r = f.app.call(kv_names, "kv_names", Json{{"prefix", "name.99"}});
    if (!r) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_KvNames)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace velquin::kv

// Throughput of the raw large-file commands through their bodies (the
// blocking-pool job included): 16 MiB read windows and 4 MiB appends.
#include <benchmark/benchmark.h>

#include "bigfile/commands.h"
#include "files/test_app.h"

namespace velquin::bigfile {
namespace {

constexpr std::size_t kWindow = 16u << 20;
constexpr std::size_t kPiece = 4u << 20;

void BM_ReadRaw16MiB(benchmark::State& state) {
  test::TestApp app;
  constexpr std::size_t kWindows = 8;  // a 128 MiB file, read round and round
  for (std::size_t i = 0; i < kWindows; ++i) {
    auto r = app.call_raw(fs_append_raw, "fs_append_raw",
                          pelk::Bytes(kWindow, static_cast<std::uint8_t>(i)),
                          {{"x-path", "cache:big.bin"}});
    if (!r) state.SkipWithError(r.error().c_str());
  }
  std::size_t i = 0;
  for (auto _ : state) {
    Json args = {
        {"path", "cache:big.bin"}, {"offset", (i++ % kWindows) * kWindow}, {"len", kWindow}};
    auto r = app.call(fs_read_raw, "fs_read_raw", args);
    if (!r || test::bytes_of(r).size() != kWindow) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kWindow));
}
BENCHMARK(BM_ReadRaw16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AppendRaw4MiB(benchmark::State& state) {
  test::TestApp app;
  const pelk::Bytes piece(kPiece, 0x5a);
  std::size_t n = 0;
  for (auto _ : state) {
    if (++n % 64 == 0) {  // keep the file at most 256 MiB
      state.PauseTiming();
      std::filesystem::remove(app.cache() / "up.bin");
      state.ResumeTiming();
    }
    // The bridge hands each call a fresh body; the copy is part of the cost.
    auto r = app.call_raw(fs_append_raw, "fs_append_raw", piece, {{"x-path", "cache:up.bin"}});
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPiece));
}
BENCHMARK(BM_AppendRaw4MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velquin::bigfile

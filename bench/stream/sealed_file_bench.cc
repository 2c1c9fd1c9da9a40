// Sealed-file throughput on a 256 MiB file held in the page cache (a tmpfs
// when one is mounted, so the flush costs nothing), against the raw
// XChaCha20-Poly1305 throughput of the same binary on one thread; and the
// latency of a 4 MiB ranged read at a random offset. Rates are wall-clock:
// the file operations share their chunks among one thread per processor,
// whose time the calling thread's CPU time would leave out.
//
// The *VsRaw benchmarks time the operation and the raw cipher over the
// same bytes in turn within each iteration and report vs_raw (raw time /
// operation time), which holds for one moment of a shared machine's load.
// Pin with taskset -c to measure one or two processors.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "pelk/crypto/aead.h"
#include "pelk/random.h"
#include "pelk/stream/format.h"
#include "pelk/stream/sealed_file.h"

namespace {

namespace fs = std::filesystem;
using namespace pelk;

// libsodium picks its fastest implementations for this processor here.
const int kSodiumReady = sodium_init();

constexpr std::size_t kFileBytes = std::size_t{256} << 20;
constexpr std::size_t kChunk = 65536;
constexpr std::uint64_t kWindow = std::uint64_t{4} << 20;

crypto::Key32 bench_key() {
  crypto::Key32 k;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return k;
}

// Files: a scratch folder with the plain and sealed 256 MiB files, made
// once and removed at exit.
struct Files {
  fs::path dir, plain, sealed, out;
  std::uint64_t sealed_len = 0;

  Files() {
    const fs::path base =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    dir = base / ("sealed-file-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    plain = dir / "plain";
    sealed = dir / "sealed";
    out = dir / "out";
    std::ofstream f(plain, std::ios::binary);
    std::string block(kChunk, '\0');
    std::uint32_t x = 1;
    for (std::size_t done = 0; done < kFileBytes; done += block.size()) {
      for (char& c : block) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
      f.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    f.close();
    OsRandom rng;
    sealed_len = stream::encrypt_file(bench_key(), rng, plain, sealed).value();
  }
  ~Files() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Files& files() {
  static Files f;
  return f;
}

void BM_RawSeal(benchmark::State& state) {
  const crypto::Key32 key = bench_key();
  const std::array<std::uint8_t, 24> nonce{};
  const std::array<std::uint8_t, 33> ad{};
  Bytes buf(kChunk + crypto::kAeadTagBytes, 0x5a);
  for (auto _ : state) {
    for (std::size_t done = 0; done < kFileBytes; done += kChunk) {
      crypto::seal_into(buf, key, nonce, ad, ByteView(buf.data(), kChunk));
    }
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_RawSeal)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawOpen(benchmark::State& state) {
  const crypto::Key32 key = bench_key();
  const std::array<std::uint8_t, 24> nonce{};
  const std::array<std::uint8_t, 33> ad{};
  const Bytes sealed = crypto::seal(key, nonce, ad, Bytes(kChunk, 0x5a));
  Bytes buf(kChunk);
  for (auto _ : state) {
    for (std::size_t done = 0; done < kFileBytes; done += kChunk) {
      if (!crypto::open_into(buf, key, nonce, ad, sealed)) state.SkipWithError("open failed");
    }
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_RawOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

// The kernel's share alone: writing a fresh 256 MiB file in sealed-chunk
// pieces, no cipher. A single thread that seals and writes in turn cannot
// beat the sum of this and BM_RawSeal.
void BM_WriteFresh(benchmark::State& state) {
  Files& f = files();
  Bytes buf(kChunk + crypto::kAeadTagBytes, 0x5a);
  for (auto _ : state) {
    const int fd = ::open(f.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    for (std::size_t done = 0; done < kFileBytes; done += kChunk) {
      if (::write(fd, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size())) {
        state.SkipWithError("write failed");
        break;
      }
    }
    ::close(fd);
    state.PauseTiming();
    fs::remove(f.out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_WriteFresh)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncryptFile(benchmark::State& state) {
  Files& f = files();
  const crypto::Key32 key = bench_key();
  OsRandom rng;
  for (auto _ : state) {
    if (!stream::encrypt_file(key, rng, f.plain, f.out)) state.SkipWithError("encrypt failed");
    // Freeing the previous output's pages is not the operation's own cost.
    state.PauseTiming();
    fs::remove(f.out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_EncryptFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecryptFile(benchmark::State& state) {
  Files& f = files();
  const crypto::Key32 key = bench_key();
  for (auto _ : state) {
    if (!stream::decrypt_file(key, f.sealed, f.out)) state.SkipWithError("decrypt failed");
    state.PauseTiming();
    fs::remove(f.out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_DecryptFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecryptRange4MiB(benchmark::State& state) {
  Files& f = files();
  const crypto::Key32 key = bench_key();
  std::mt19937_64 gen(42);
  std::uniform_int_distribution<std::uint64_t> pick(0, kFileBytes - kWindow);
  for (auto _ : state) {
    auto r = stream::decrypt_file_range(key, f.sealed, f.sealed_len, pick(gen), kWindow);
    if (!r || r->size() != kWindow) state.SkipWithError("range failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kWindow));
}
BENCHMARK(BM_DecryptRange4MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

double seconds(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// raw_seal_time / raw_open_time: the cipher alone over `bytes` in 64 KiB
// chunks, on the calling thread.
double raw_seal_time(std::size_t bytes) {
  const crypto::Key32 key = bench_key();
  const std::array<std::uint8_t, 24> nonce{};
  const std::array<std::uint8_t, 33> ad{};
  static Bytes buf(kChunk + crypto::kAeadTagBytes, 0x5a);
  return seconds([&] {
    for (std::size_t done = 0; done < bytes; done += kChunk) {
      crypto::seal_into(buf, key, nonce, ad, ByteView(buf.data(), kChunk));
    }
    benchmark::DoNotOptimize(buf.data());
  });
}
double raw_open_time(std::size_t bytes) {
  const crypto::Key32 key = bench_key();
  const std::array<std::uint8_t, 24> nonce{};
  const std::array<std::uint8_t, 33> ad{};
  static const Bytes sealed = crypto::seal(key, nonce, ad, Bytes(kChunk, 0x5a));
  static Bytes buf(kChunk);
  return seconds([&] {
    for (std::size_t done = 0; done < bytes; done += kChunk) {
      if (!crypto::open_into(buf, key, nonce, ad, sealed)) std::abort();
    }
    benchmark::DoNotOptimize(buf.data());
  });
}

// Arg(0): encrypt, Arg(1): decrypt, of the whole 256 MiB file.
void BM_WholeFileVsRaw(benchmark::State& state) {
  Files& f = files();
  const crypto::Key32 key = bench_key();
  OsRandom rng;
  const bool decrypt = state.range(0) == 1;
  double op = 0, raw = 0;
  for (auto _ : state) {
    const double t = seconds([&] {
      const bool ok = decrypt ? static_cast<bool>(stream::decrypt_file(key, f.sealed, f.out))
                              : static_cast<bool>(stream::encrypt_file(key, rng, f.plain, f.out));
      if (!ok) state.SkipWithError("file operation failed");
    });
    state.SetIterationTime(t);
    op += t;
    fs::remove(f.out);
    raw += decrypt ? raw_open_time(kFileBytes) : raw_seal_time(kFileBytes);
  }
  state.counters["vs_raw"] = raw / op;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_WholeFileVsRaw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// A 4 MiB window at a random offset, against the cipher alone opening the
// same 64 chunks on one thread.
void BM_DecryptRange4MiBVsRaw(benchmark::State& state) {
  Files& f = files();
  const crypto::Key32 key = bench_key();
  std::mt19937_64 gen(42);
  std::uniform_int_distribution<std::uint64_t> pick(0, kFileBytes - kWindow);
  double op = 0, raw = 0;
  for (auto _ : state) {
    const double t = seconds([&] {
      auto r = stream::decrypt_file_range(key, f.sealed, f.sealed_len, pick(gen), kWindow);
      if (!r || r->size() != kWindow) state.SkipWithError("range failed");
      benchmark::DoNotOptimize(r);
    });
    state.SetIterationTime(t);
    op += t;
    raw += raw_open_time(kWindow);
  }
  state.counters["vs_raw"] = raw / op;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kWindow));
}
BENCHMARK(BM_DecryptRange4MiBVsRaw)->Unit(benchmark::kMillisecond)->UseManualTime();

// A small file: the fixed cost of one whole-file operation (files opened,
// flushed and renamed, workers started), 100 KiB each way.
void BM_SmallFileRoundTrip(benchmark::State& state) {
  Files& f = files();
  const crypto::Key32 key = bench_key();
  OsRandom rng;
  const fs::path small = f.dir / "small", sealed = f.dir / "small.sealed";
  {
    std::ofstream out(small, std::ios::binary);
    out << std::string(100 << 10, 's');
  }
  for (auto _ : state) {
    if (!stream::encrypt_file(key, rng, small, sealed) ||
        !stream::decrypt_file(key, sealed, f.out)) {
      state.SkipWithError("round trip failed");
    }
  }
}
BENCHMARK(BM_SmallFileRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

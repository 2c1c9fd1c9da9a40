// Sealed-file throughput on a 256 MiB file held in the page cache (a tmpfs
// when one is mounted, so the flush costs nothing), against the raw
// XChaCha20-Poly1305 throughput of the same binary; and the latency of a
// 4 MiB ranged read at a random offset. Rates are wall-clock: the file
// operations write on a second thread, whose time the calling thread's CPU
// time would leave out.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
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

}  // namespace

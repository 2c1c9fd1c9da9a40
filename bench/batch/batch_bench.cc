// verify_many over 20,000 items of 64-byte messages against the same strict
// checks one by one and against libsodium's own verification (which skips
// the strict key check) on one processor and on every processor the
// program may use; and talk_open_lines over 20,000 lines with 8 candidate
// keys (each line opened by key i % 8, so 4.5 tries on average).
//
// BM_VerifyManyVsSodium times verify_many and the two libsodium baselines
// in turn within each iteration, so the ratios it reports hold for one
// moment of the machine's load:
//   per_core  = (verify_many rate / processors) / one-processor sodium rate
//   all_cores = verify_many rate / all-processor sodium rate
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "pelk/batch/batch.h"
#include "pelk/crypto/aead.h"
#include "pelk/crypto/ed25519.h"
#include "pelk/crypto/hash.h"

namespace {

using namespace pelk;

// libsodium picks its fastest implementations for this processor here.
const int kSodiumReady = sodium_init();

constexpr std::uint32_t kItems = 20000;
constexpr std::uint32_t kKeys = 8;

void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

struct Item {
  crypto::Ed25519Public key;
  crypto::Ed25519Signature sig;
  Bytes msg;
};

// items: 20,000 signed 64-byte messages by `signers` distinct keys.
std::vector<Item> make_items(std::uint32_t signers) {
  std::vector<Item> v;
  for (std::uint32_t i = 0; i < kItems; ++i) {
    std::array<std::uint8_t, 32> seed{};
    seed[0] = static_cast<std::uint8_t>(i % signers % 256);
    seed[1] = static_cast<std::uint8_t>(i % signers / 256);
    Bytes msg(64, static_cast<std::uint8_t>(i));
    msg[1] = static_cast<std::uint8_t>(i >> 8);
    v.push_back({crypto::ed25519_public(seed), crypto::ed25519_sign(seed, msg), msg});
  }
  return v;
}

const std::vector<Item>& items(std::uint32_t signers) {
  static std::map<std::uint32_t, std::vector<Item>> made;
  auto it = made.find(signers);
  if (it == made.end()) it = made.emplace(signers, make_items(signers)).first;
  return it->second;
}

Bytes verify_request(std::uint32_t signers) {
  Bytes req;
  put32(req, kItems);
  for (const Item& it : items(signers)) {
    append(req, it.key);
    append(req, it.sig);
    put32(req, static_cast<std::uint32_t>(it.msg.size()));
    append(req, it.msg);
  }
  return req;
}

// Argument: the number of distinct signers among the 20,000 items.
void BM_VerifyMany20000(benchmark::State& state) {
  const Bytes req = verify_request(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    auto r = batch::verify_many(req);
    if (!r) state.SkipWithError("framing");
    benchmark::DoNotOptimize(r);
  }
  state.counters["signatures/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kItems, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VerifyMany20000)->Arg(kItems)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_SingleVerifyLoop20000(benchmark::State& state) {
  const std::vector<Item>& all = items(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    std::uint32_t ok = 0;
    for (const Item& it : all) ok += crypto::ed25519_verify(it.key, it.msg, it.sig) ? 1 : 0;
    benchmark::DoNotOptimize(ok);
  }
  state.counters["signatures/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kItems, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SingleVerifyLoop20000)->Arg(kItems)->Arg(64)->Unit(benchmark::kMillisecond);

// sodium_verify checks items [from, to) with libsodium alone.
std::uint32_t sodium_verify(const std::vector<Item>& all, std::size_t from, std::size_t to) {
  std::uint32_t ok = 0;
  for (std::size_t i = from; i < to; ++i) {
    const Item& it = all[i];
    ok += crypto_sign_verify_detached(it.sig.data(), it.msg.data(), it.msg.size(), it.key.data()) ==
          0;
  }
  return ok;
}

unsigned processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
  return std::max(std::thread::hardware_concurrency(), 1u);
}

// sodium_all_cores: every processor verifying its share of the items.
std::uint32_t sodium_all_cores(const std::vector<Item>& all) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint32_t> ok{0};
  auto work = [&] {
    for (;;) {
      const std::size_t from = next.fetch_add(16);
      if (from >= all.size()) return;
      ok += sodium_verify(all, from, std::min(all.size(), from + 16));
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < processors(); ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  return ok;
}

double seconds(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Argument: the number of distinct signers among the 20,000 items.
void BM_VerifyManyVsSodium(benchmark::State& state) {
  const std::vector<Item>& all = items(static_cast<std::uint32_t>(state.range(0)));
  const Bytes req = verify_request(static_cast<std::uint32_t>(state.range(0)));
  double many = 0, one_core = 0, all_cores = 0;
  for (auto _ : state) {
    const double t = seconds([&] {
      auto r = batch::verify_many(req);
      if (!r) state.SkipWithError("framing");
      benchmark::DoNotOptimize(r);
    });
    state.SetIterationTime(t);
    many += t;
    one_core += seconds([&] { benchmark::DoNotOptimize(sodium_verify(all, 0, all.size())); });
    all_cores += seconds([&] { benchmark::DoNotOptimize(sodium_all_cores(all)); });
  }
  const double n = processors();
  state.counters["processors"] = n;
  state.counters["per_core"] = one_core / (many * n);
  state.counters["all_cores"] = all_cores / many;
  state.counters["signatures/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kItems, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VerifyManyVsSodium)
    ->Arg(kItems)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);

// The strict key check alone, one processor, 20,000 distinct keys.
void BM_StrictKeyCheck20000(benchmark::State& state) {
  const std::vector<Item>& all = items(kItems);
  for (auto _ : state) {
    std::uint32_t ok = 0;
    for (const Item& it : all) ok += crypto::ed25519_key_strict(it.key).has_value();
    benchmark::DoNotOptimize(ok);
  }
  state.counters["keys/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kItems,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StrictKeyCheck20000)->Unit(benchmark::kMillisecond);

Bytes lines_request() {
  std::vector<std::array<std::uint8_t, 32>> keys(kKeys);
  for (std::uint32_t k = 0; k < kKeys; ++k) keys[k].fill(static_cast<std::uint8_t>(k + 1));
  std::array<std::uint8_t, 32> line_set;
  line_set.fill(0x33);
  const ByteView label = as_bytes("pelk-talk-line-v1");
  Bytes ad(label.begin(), label.end());
  ad.push_back(0);
  append(ad, line_set);

  Bytes req;
  put32(req, kKeys);
  for (const auto& k : keys) append(req, k);
  append(req, line_set);
  put32(req, kItems);
  const Bytes plain(100, 'p');
  for (std::uint32_t i = 0; i < kItems; ++i) {
    const crypto::Key32 line_key =
        crypto::hkdf32(keys[i % kKeys], std::nullopt, as_bytes("pelk-talk-msg-v1"));
    std::array<std::uint8_t, 24> nonce{};
    nonce[0] = static_cast<std::uint8_t>(i);
    nonce[1] = static_cast<std::uint8_t>(i >> 8);
    const Bytes sealed = crypto::seal(line_key, nonce, ad, plain);
    put32(req, static_cast<std::uint32_t>(24 + sealed.size()));
    append(req, nonce);
    append(req, sealed);
  }
  return req;
}

void BM_TalkOpenLines20000x8(benchmark::State& state) {
  const Bytes req = lines_request();
  for (auto _ : state) {
    auto r = batch::talk_open_lines(req);
    if (!r) state.SkipWithError("framing");
    benchmark::DoNotOptimize(r);
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kItems,
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TalkOpenLines20000x8)->Unit(benchmark::kMillisecond);

}  // namespace

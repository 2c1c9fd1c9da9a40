// verify_many over 20,000 items of 64-byte messages against the same strict
// checks one by one, and talk_open_lines over 20,000 lines with 8
// candidate keys (each line opened by key i % 8, so 4.5 tries on average).
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <map>
#include <optional>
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

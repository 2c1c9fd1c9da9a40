// Throughput of the classical primitives the core leans on most.
#include <benchmark/benchmark.h>

#include <array>

#include "pelk/crypto/aead.h"
#include "pelk/crypto/ed25519.h"
#include "pelk/crypto/envelope.h"
#include "pelk/crypto/x25519.h"
#include "pelk/random.h"

namespace {

using namespace pelk;
using namespace pelk::crypto;

// Returns a 32-byte array with every byte set to v, so each benchmark gets a fixed key, seed or
// message and repeats the same inputs on every run.
std::array<std::uint8_t, 32> filled32(std::uint8_t v) {
  std::array<std::uint8_t, 32> a;
  a.fill(v);
  return a;
}

void BM_AeadSeal64K(benchmark::State& state) {
  const auto key = filled32(1);
  const std::array<std::uint8_t, 24> nonce{};
  Bytes plain(64 * 1024, 0x5a);
  // The output buffer (plaintext plus kAeadTagBytes) is allocated once before the loop, so its
  // allocation stays out of the timed iterations.
  Bytes out(plain.size() + kAeadTagBytes);
  for (auto _ : state) {
    seal_into(out, key, nonce, {}, plain);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}
BENCHMARK(BM_AeadSeal64K);

void BM_AeadOpen64K(benchmark::State& state) {
  const auto key = filled32(1);
  const std::array<std::uint8_t, 24> nonce{};
  // Sealing happens once outside the loop, so only opening is timed; out holds the 64 KiB
  // plaintext length, which also sets the bytes counted.
  const Bytes sealed = seal(key, nonce, {}, Bytes(64 * 1024, 0x5a));
  Bytes out(64 * 1024);
  for (auto _ : state) {
    bool ok = open_into(out, key, nonce, {}, sealed);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_AeadOpen64K);

void BM_EnvelopeV1Seal(benchmark::State& state) {
  OsRandom random;
  // The recipient key comes from the fixed secret 7 once; every iteration then seals the same
  // 32-byte message with the same label.
  const X25519Public recipient = x25519_public(filled32(7));
  const auto message = filled32(9);
  for (auto _ : state) {
    auto env = seal_bytes(random, message, recipient, as_bytes("nimbet-envelope-v1"));
    benchmark::DoNotOptimize(env);
  }
}
BENCHMARK(BM_EnvelopeV1Seal);

void BM_EnvelopeV1Open(benchmark::State& state) {
  OsRandom random;
  const auto secret = filled32(7);
  const X25519Public recipient = x25519_public(secret);
  // The loop opens this single envelope with the matching secret; the label must equal the one
  // used when sealing.
  auto env = seal_bytes(random, filled32(9), recipient, as_bytes("nimbet-envelope-v1"));
  for (auto _ : state) {
    auto plain = open_bytes(*env, secret, as_bytes("nimbet-envelope-v1"));
    benchmark::DoNotOptimize(plain);
  }
}
BENCHMARK(BM_EnvelopeV1Open);

void BM_Ed25519VerifyStrict(benchmark::State& state) {
  const auto seed = filled32(3);
  const Ed25519Public pk = ed25519_public(seed);
  const Bytes msg(64, 0x11);
  const Ed25519Signature sig = ed25519_sign(seed, msg);
  for (auto _ : state) {
    bool ok = ed25519_verify(pk, msg, sig);
    benchmark::DoNotOptimize(ok);
  }
  // One verification per iteration, so the items rate reads as verifications per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Ed25519VerifyStrict);

void BM_X25519KeyClass(benchmark::State& state) {
  const X25519Public pk = x25519_public(filled32(5));
  for (auto _ : state) {
    auto ok = x25519_key_class(pk);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_X25519KeyClass);

}  // namespace

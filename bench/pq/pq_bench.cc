// Post-quantum primitives, one core: ML-KEM-768, ML-DSA-65, the hybrid KEM
// and the identity binding. Items per second are operations per second.
// Each runs on both code paths: /path:0 portable, /path:1 AVX2 (skipped
// where the processor has none). For figures that a loaded machine does not
// skew, pin to one core (taskset -c N) and repeat; pq_ops gives instruction
// counts.
#include <benchmark/benchmark.h>

#include <array>

#include "pelk/crypto/ed25519.h"
#include "pelk/pq/binding.h"
#include "pelk/pq/hybrid.h"
#include "pelk/pq/keccak.h"
#include "pelk/pq/mldsa.h"
#include "pelk/pq/mlkem.h"
#include "pq/cpu.h"
#include "pq/keccak_x4.h"
#include "pq/mldsa_internal.h"
#include "pq/mlkem_internal.h"

namespace pelk::pq {
namespace {

const std::array<std::uint8_t, 32> kSeedA{1, 2, 3}, kSeedB{4, 5, 6};

// CounterRandom: a cheap deterministic source, so that the benchmark times
// the primitives rather than getentropy.
class CounterRandom final : public RandomSource {
 public:
  bool fill(std::span<std::uint8_t> buf) override {
    for (auto& b : buf) b = static_cast<std::uint8_t>(++n_);
    return true;
  }

 private:
  std::uint64_t n_ = 0;
};

void per_op(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
}

// use_path selects the code path named by the benchmark's argument; false
// (and the run skipped) when the processor cannot take it.
bool use_path(benchmark::State& state) {
  const bool avx2 = state.range(0) == 1;
  if (!cpu::set_path(avx2 ? cpu::Path::kAvx2 : cpu::Path::kPortable)) {
    state.SkipWithError("no AVX2 on this processor");
    return false;
  }
  state.SetLabel(avx2 ? "avx2" : "portable");
  return true;
}

#define PQ_BENCHMARK(fn) BENCHMARK(fn)->ArgName("path")->Arg(0)->Arg(1)

void BM_KeccakF1600(benchmark::State& state) {
  if (!use_path(state)) return;
  std::uint64_t s[25] = {};
  for (auto _ : state) {
    keccak_f1600(s);
    benchmark::DoNotOptimize(s);
  }
  per_op(state);
}
PQ_BENCHMARK(BM_KeccakF1600);

// Four states at once, as the matrix, noise and mask expansion run them.
void BM_KeccakF1600x4(benchmark::State& state) {
  if (!use_path(state)) return;
  alignas(32) std::uint64_t s[100] = {};
  for (auto _ : state) {
    keccak_f1600_x4(s);
    benchmark::DoNotOptimize(s);
  }
  per_op(state);
}
PQ_BENCHMARK(BM_KeccakF1600x4);

// The transforms alone, the inner loops of everything below.
void BM_MlKem768_Ntt(benchmark::State& state) {
  if (!use_path(state)) return;
  mlkem::Poly p{};
  for (auto _ : state) {
    mlkem::ntt(p);
    mlkem::ntt_inverse(p);
    benchmark::DoNotOptimize(p.c);
  }
  per_op(state);
}
PQ_BENCHMARK(BM_MlKem768_Ntt);

void BM_MlDsa65_Ntt(benchmark::State& state) {
  if (!use_path(state)) return;
  mldsa::Poly p{};
  for (auto _ : state) {
    mldsa::ntt(p);
    mldsa::reduce(p);
    mldsa::ntt_inverse(p);
    benchmark::DoNotOptimize(p.c);
  }
  per_op(state);
}
PQ_BENCHMARK(BM_MlDsa65_Ntt);

struct MlKemKeys {
  std::array<std::uint8_t, kMlKemEkBytes> ek;
  std::array<std::uint8_t, kMlKemDkBytes> dk;
  MlKemKeys() { ml_kem_keygen_internal(ek, dk, kSeedA, kSeedB); }
};

void BM_MlKem768_KeyGen(benchmark::State& state) {
  if (!use_path(state)) return;
  MlKemKeys k;
  for (auto _ : state) {
    ml_kem_keygen_internal(k.ek, k.dk, kSeedA, kSeedB);
    benchmark::DoNotOptimize(k.ek);
  }
  per_op(state);
}
PQ_BENCHMARK(BM_MlKem768_KeyGen);

void BM_MlKem768_Encaps(benchmark::State& state) {
  if (!use_path(state)) return;
  MlKemKeys k;
  std::array<std::uint8_t, 32> key;
  std::array<std::uint8_t, kMlKemCtBytes> c;
  for (auto _ : state) {
    ml_kem_encaps_internal(key, c, k.ek, kSeedA);
    benchmark::DoNotOptimize(c);
  }
  per_op(state);
}
PQ_BENCHMARK(BM_MlKem768_Encaps);

void BM_MlKem768_Decaps(benchmark::State& state) {
  if (!use_path(state)) return;
  MlKemKeys k;
  std::array<std::uint8_t, 32> key;
  std::array<std::uint8_t, kMlKemCtBytes> c;
  ml_kem_encaps_internal(key, c, k.ek, kSeedA);
  for (auto _ : state) {
    ml_kem_decaps_internal(key, k.dk, c);
    benchmark::DoNotOptimize(key);
  }
  per_op(state);
}
PQ_BENCHMARK(BM_MlKem768_Decaps);

struct MlDsaKeys {
  std::array<std::uint8_t, kMlDsaPkBytes> pk;
  std::array<std::uint8_t, kMlDsaSkBytes> sk;
  MlDsaKeys() { ml_dsa_keygen_internal(pk, sk, kSeedA); }
};

const std::array<std::uint8_t, 89> kMessage{7};

void BM_MlDsa65_KeyGen(benchmark::State& state) {
  if (!use_path(state)) return;
  MlDsaKeys k;
  for (auto _ : state) {
    ml_dsa_keygen_internal(k.pk, k.sk, kSeedA);
    benchmark::DoNotOptimize(k.pk);
  }
  per_op(state);
}
PQ_BENCHMARK(BM_MlDsa65_KeyGen);

// Signing time varies with the number of rejected attempts; rnd changes
// every iteration so that the mean covers that spread.
void BM_MlDsa65_Sign(benchmark::State& state) {
  if (!use_path(state)) return;
  MlDsaKeys k;
  std::array<std::uint8_t, kMlDsaSigBytes> sig;
  std::array<std::uint8_t, 32> rnd{};
  for (auto _ : state) {
    ++rnd[0];
    if (rnd[0] == 0) ++rnd[1];
    benchmark::DoNotOptimize(ml_dsa_sign(sig, k.sk, kMessage, as_bytes("pelk-core"), rnd));
  }
  per_op(state);
}
PQ_BENCHMARK(BM_MlDsa65_Sign);

void BM_MlDsa65_Verify(benchmark::State& state) {
  if (!use_path(state)) return;
  MlDsaKeys k;
  std::array<std::uint8_t, kMlDsaSigBytes> sig;
  const std::array<std::uint8_t, 32> rnd{};
  (void)ml_dsa_sign(sig, k.sk, kMessage, as_bytes("pelk-core"), rnd);
  for (auto _ : state)
    benchmark::DoNotOptimize(ml_dsa_verify(k.pk, kMessage, as_bytes("pelk-core"), sig));
  per_op(state);
}
PQ_BENCHMARK(BM_MlDsa65_Verify);

void BM_Hybrid_Encapsulate(benchmark::State& state) {
  if (!use_path(state)) return;
  const auto recipient = *RecipientKey::parse(EncKeys::from_seed(kSeedA).public_key());
  CounterRandom random;
  for (auto _ : state) benchmark::DoNotOptimize(recipient.encapsulate(random));
  per_op(state);
}
PQ_BENCHMARK(BM_Hybrid_Encapsulate);

void BM_Hybrid_Decapsulate(benchmark::State& state) {
  if (!use_path(state)) return;
  const EncKeys keys = EncKeys::from_seed(kSeedA);
  const auto recipient = *RecipientKey::parse(keys.public_key());
  CounterRandom random;
  const auto enc = *recipient.encapsulate(random);
  for (auto _ : state) benchmark::DoNotOptimize(keys.decapsulate(enc.ciphertext));
  per_op(state);
}
PQ_BENCHMARK(BM_Hybrid_Decapsulate);

// The whole binding: ML-DSA-65 key generation, Ed25519 key derivation and
// both signatures, as the core does on every call.
void BM_Binding_Sign(benchmark::State& state) {
  if (!use_path(state)) return;
  std::array<std::uint8_t, 64> id_seeds{9, 8, 7};
  CounterRandom random;
  for (auto _ : state) benchmark::DoNotOptimize(sign_binding(id_seeds, random));
  per_op(state);
}
PQ_BENCHMARK(BM_Binding_Sign);

void BM_Binding_Verify(benchmark::State& state) {
  if (!use_path(state)) return;
  std::array<std::uint8_t, 64> id_seeds{9, 8, 7};
  CounterRandom random;
  const PqSigBinding b = sign_binding(id_seeds, random);
  const auto account =
      crypto::ed25519_public(std::span<const std::uint8_t, 32>(id_seeds.data(), 32));
  for (auto _ : state) benchmark::DoNotOptimize(verify_binding(account, b.pk_d, b.dh, b.ds, b.dq));
  per_op(state);
}
PQ_BENCHMARK(BM_Binding_Verify);

}  // namespace
}  // namespace pelk::pq

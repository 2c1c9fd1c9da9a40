// pq_ops <operation> <count> [portable]: runs one post-quantum operation
// count times, for instruction counts that a loaded machine does not skew:
//
//   valgrind --tool=callgrind --toggle-collect='pelk::pq::run_ops*'
//       build/bin/pq_ops mlkem-keygen 100
//
// (one command line), then divide by the count (the setup stays outside run_ops). Operations:
// mlkem-keygen, mlkem-encaps, mlkem-decaps, mldsa-keygen, mldsa-sign (89-byte
// message, hedged, a fresh rnd per call), mldsa-verify, keccak.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "pelk/pq/keccak.h"
#include "pelk/pq/mldsa.h"
#include "pelk/pq/mlkem.h"
#include "pq/cpu.h"

namespace pelk::pq {

struct State {
  std::array<std::uint8_t, 32> seed_a{1, 2, 3}, seed_b{4, 5, 6};
  std::array<std::uint8_t, kMlKemEkBytes> ek;
  std::array<std::uint8_t, kMlKemDkBytes> dk;
  std::array<std::uint8_t, kMlKemCtBytes> ct;
  std::array<std::uint8_t, 32> key;
  std::array<std::uint8_t, kMlDsaPkBytes> pk;
  std::array<std::uint8_t, kMlDsaSkBytes> sk;
  std::array<std::uint8_t, kMlDsaSigBytes> sig;
  std::array<std::uint8_t, 89> message{7};
  std::array<std::uint8_t, 32> rnd{};
  std::uint64_t keccak[25] = {};
};

// run_ops: the measured loop; noinline so that a profiler can single it out.
__attribute__((noinline)) unsigned run_ops(std::string_view op, int count, State& s) {
  unsigned sink = 0;
  const ByteView context = as_bytes("pelk-core");
  for (int i = 0; i < count; ++i) {
    if (op == "mlkem-keygen") {
      ml_kem_keygen_internal(s.ek, s.dk, s.seed_a, s.seed_b);
    } else if (op == "mlkem-encaps") {
      ml_kem_encaps_internal(s.key, s.ct, s.ek, s.seed_a);
    } else if (op == "mlkem-decaps") {
      ml_kem_decaps_internal(s.key, s.dk, s.ct);
    } else if (op == "mldsa-keygen") {
      ml_dsa_keygen_internal(s.pk, s.sk, s.seed_a);
    } else if (op == "mldsa-sign") {
      s.rnd[0] = static_cast<std::uint8_t>(i);
      s.rnd[1] = static_cast<std::uint8_t>(i >> 8);
      sink += ml_dsa_sign(s.sig, s.sk, s.message, context, s.rnd);
    } else if (op == "mldsa-verify") {
      sink += ml_dsa_verify(s.pk, s.message, context, s.sig);
    } else if (op == "keccak") {
      keccak_f1600(s.keccak);
    } else {
      return ~0u;
    }
    sink += s.key[0] + s.sig[0] + s.pk[0] + static_cast<unsigned>(s.keccak[0]);
  }
  return sink;
}

}  // namespace pelk::pq

int main(int argc, char** argv) {
  using namespace pelk::pq;
  if (argc < 3) {
    std::fprintf(stderr, "usage: pq_ops <operation> <count> [portable]\n");
    return 2;
  }
  if (argc > 3 && std::strcmp(argv[3], "portable") == 0) cpu::set_path(cpu::Path::kPortable);
  State s;
  ml_kem_keygen_internal(s.ek, s.dk, s.seed_a, s.seed_b);
  ml_kem_encaps_internal(s.key, s.ct, s.ek, s.seed_a);
  ml_dsa_keygen_internal(s.pk, s.sk, s.seed_a);
  if (!ml_dsa_sign(s.sig, s.sk, s.message, pelk::as_bytes("pelk-core"), s.rnd)) return 1;
  const unsigned sink = run_ops(argv[1], std::atoi(argv[2]), s);
  if (sink == ~0u) {
    std::fprintf(stderr, "unknown operation %s\n", argv[1]);
    return 2;
  }
  std::printf("%s x %s on the %s path (%u)\n", argv[1], argv[2], cpu::avx2() ? "AVX2" : "portable",
              sink & 1);
  return 0;
}

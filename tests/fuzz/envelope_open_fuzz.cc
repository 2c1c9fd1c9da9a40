// Envelope opening on arbitrary bytes, for both versions, and parsing a
// hybrid public key: never a crash, only the codes each promises, and the
// opened message always as long as the envelope says. The same bytes as a
// message round-trip through sealing to fixed keys.
#include <cstddef>
#include <cstdint>

#include "pelk/crypto/envelope.h"
#include "pelk/crypto/envelope_v2.h"
#include "pelk/crypto/x25519.h"
#include "pelk/pq/hybrid.h"

namespace {

using pelk::ByteView;

// CountingRandom: deterministic bytes, so a crash replays.
class CountingRandom final : public pelk::RandomSource {
 public:
  bool fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = static_cast<std::uint8_t>(n_++ * 131 + 7);
    return true;
  }

 private:
  std::uint64_t n_ = 0;
};

struct Keys {
  std::array<std::uint8_t, 32> seed{};
  std::array<std::uint8_t, 32> x_secret{};
  std::array<std::uint8_t, 32> x_public{};
  pelk::pq::EncKeys enc = pelk::pq::EncKeys::from_seed(seed);
  Keys() {
    x_secret.fill(0x41);
    x_public = pelk::crypto::x25519_public(x_secret);
  }
};

const Keys& keys() {
  static const Keys k;
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView in(data, size);
  const ByteView label = pelk::as_bytes("pelk-fuzz-v1");
  const Keys& k = keys();

  if (auto m = pelk::crypto::open_bytes(in, k.x_secret, label)) {
    if (size < pelk::crypto::kEnvelopeV1Overhead ||
        m->size() != size - pelk::crypto::kEnvelopeV1Overhead)
      __builtin_trap();
  }
  auto m2 = pelk::crypto::open_bytes_v2(in, k.enc, label);
  if (m2 && m2->size() != size - pelk::crypto::kEnvelopeV2Overhead) __builtin_trap();
  if (!m2 && m2.error() != 7 && m2.error() != 8) __builtin_trap();
  auto parsed = pelk::pq::RecipientKey::parse(in);
  if (!parsed && parsed.error() != 36 && parsed.error() != 27) __builtin_trap();

  CountingRandom random;
  auto v1 = pelk::crypto::seal_bytes(random, in, k.x_public, label);
  auto back1 = v1 ? pelk::crypto::open_bytes(*v1, k.x_secret, label) : std::nullopt;
  if (!back1 || !std::equal(back1->begin(), back1->end(), in.begin(), in.end())) __builtin_trap();
  auto recipient = pelk::pq::RecipientKey::parse(k.enc.public_key());
  if (!recipient) __builtin_trap();
  auto v2 = pelk::crypto::seal_bytes_v2(random, in, *recipient, label);
  if (!v2) __builtin_trap();
  auto back2 = pelk::crypto::open_bytes_v2(*v2, k.enc, label);
  if (!back2 || !std::equal(back2->begin(), back2->end(), in.begin(), in.end())) __builtin_trap();
  return 0;
}

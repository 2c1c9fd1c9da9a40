// Keccak-f[1600] and the FIPS 202 functions built on it: SHA3-256, SHA3-512,
// SHAKE128 and SHAKE256. One sponge, incremental: absorb any number of
// times, then squeeze any number of times (squeezing continues the output
// stream where the previous call stopped). Every state is wiped when it is
// destroyed or reset, since it holds secret input in most uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "pelk/bytes.h"

namespace pelk::pq {

// keccak_f1600 applies the 24-round permutation Keccak-p[1600, 24] (FIPS 202,
// Algorithm 7) to the 25 lanes, lane (x, y) at index x + 5y.
void keccak_f1600(std::uint64_t state[25]);

// Sponge: the sponge construction (FIPS 202, Algorithm 8) over Keccak-f[1600]
// with a rate in bytes and the domain-separation bits of the function
// (0x06 for SHA3, 0x1F for SHAKE, padding included).
class Sponge {
 public:
  Sponge(std::size_t rate, std::uint8_t domain) : rate_(rate), domain_(domain) { reset(); }
  Sponge(const Sponge& other) = default;
  Sponge& operator=(const Sponge& other) = default;
  ~Sponge();

  // absorb adds more input. Absorbing after the first squeeze is a broken
  // invariant and throws Fault.
  void absorb(ByteView data);
  // squeeze writes the next out.size() bytes of output.
  void squeeze(std::span<std::uint8_t> out);
  // squeeze_blocks writes the next n whole rate-sized blocks (n * rate bytes);
  // only valid while the output position sits on a block boundary, which
  // holds when every earlier squeeze was whole blocks.
  void squeeze_blocks(std::uint8_t* out, std::size_t n);
  // reset wipes the state and starts a new message.
  void reset();

  std::size_t rate() const { return rate_; }

 private:
  void finish();

  std::uint64_t s_[25];
  std::size_t rate_;
  std::size_t pos_;  // bytes absorbed into, or squeezed from, the current block
  std::uint8_t domain_;
  bool squeezing_;
};

inline constexpr std::size_t kShake128Rate = 168;
inline constexpr std::size_t kShake256Rate = 136;
inline constexpr std::size_t kSha3_256Rate = 136;
inline constexpr std::size_t kSha3_512Rate = 72;

// SHAKE128 and SHAKE256 (FIPS 202, section 6.2).
class Shake128 : public Sponge {
 public:
  Shake128() : Sponge(kShake128Rate, 0x1F) {}
};
class Shake256 : public Sponge {
 public:
  Shake256() : Sponge(kShake256Rate, 0x1F) {}
};

// SHA3-256 and SHA3-512 (FIPS 202, section 6.1): absorb, then finish once.
class Sha3_256 {
 public:
  void absorb(ByteView data) { sponge_.absorb(data); }
  void finish(std::span<std::uint8_t, 32> out) { sponge_.squeeze(out); }

 private:
  Sponge sponge_{kSha3_256Rate, 0x06};
};
class Sha3_512 {
 public:
  void absorb(ByteView data) { sponge_.absorb(data); }
  void finish(std::span<std::uint8_t, 64> out) { sponge_.squeeze(out); }

 private:
  Sponge sponge_{kSha3_512Rate, 0x06};
};

// One-shot forms over the concatenation a || b.
void sha3_256(std::span<std::uint8_t, 32> out, ByteView a, ByteView b = {});
void sha3_512(std::span<std::uint8_t, 64> out, ByteView a, ByteView b = {});
void shake128(std::span<std::uint8_t> out, ByteView a, ByteView b = {});
void shake256(std::span<std::uint8_t> out, ByteView a, ByteView b = {});

}  // namespace pelk::pq

// Arithmetic in GF(2^255 - 19) for checks on public values only: radix
// 2^51, five limbs, variable time. Never use it on secrets.
#pragma once

#include <cstdint>

namespace pelk::crypto::fe_vartime {

struct Fe {
  std::uint64_t v[5];
};

inline constexpr std::uint64_t kMask51 = (std::uint64_t{1} << 51) - 1;

inline Fe from_u64(std::uint64_t x) {
  return Fe{{x & kMask51, x >> 51, 0, 0, 0}};
}

// from_bytes reads 32 little-endian bytes, ignoring bit 255.
inline Fe from_bytes(const std::uint8_t s[32]) {
  auto load64 = [&](int off) {
    std::uint64_t r = 0;
    for (int i = 7; i >= 0; --i) r = (r << 8) | s[off + i];
    return r;
  };
  Fe f;
  f.v[0] = load64(0) & kMask51;
  f.v[1] = (load64(6) >> 3) & kMask51;
  f.v[2] = (load64(12) >> 6) & kMask51;
  f.v[3] = (load64(19) >> 1) & kMask51;
  f.v[4] = (load64(24) >> 12) & kMask51;
  return f;
}

// carry brings every limb below 2^51 (plus a small excess on limb 0).
inline Fe carry(Fe f) {
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 4; ++i) {
      f.v[i + 1] += f.v[i] >> 51;
      f.v[i] &= kMask51;
    }
    f.v[0] += 19 * (f.v[4] >> 51);
    f.v[4] &= kMask51;
  }
  return f;
}

// to_bytes writes the unique representative below p.
inline void to_bytes(std::uint8_t s[32], Fe f) {
  f = carry(f);
  // q is 1 exactly when the value is at least p.
  std::uint64_t q = (f.v[0] + 19) >> 51;
  for (int i = 1; i < 5; ++i) q = (f.v[i] + q) >> 51;
  f.v[0] += 19 * q;
  for (int i = 0; i < 4; ++i) {
    f.v[i + 1] += f.v[i] >> 51;
    f.v[i] &= kMask51;
  }
  f.v[4] &= kMask51;
  unsigned __int128 acc = 0;
  int bits = 0, pos = 0;
  for (int i = 0; i < 5; ++i) {
    acc |= static_cast<unsigned __int128>(f.v[i]) << bits;
    bits += 51;
    while (bits >= 8 && pos < 32) {
      s[pos++] = static_cast<std::uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
  while (pos < 32) {
    s[pos++] = static_cast<std::uint8_t>(acc);
    acc >>= 8;
  }
}

inline bool is_zero(const Fe& f) {
  std::uint8_t s[32];
  to_bytes(s, f);
  std::uint8_t acc = 0;
  for (std::uint8_t b : s) acc |= b;
  return acc == 0;
}

inline bool equal(const Fe& a, const Fe& b) {
  std::uint8_t x[32], y[32];
  to_bytes(x, a);
  to_bytes(y, b);
  for (int i = 0; i < 32; ++i)
    if (x[i] != y[i]) return false;
  return true;
}

inline Fe add(const Fe& a, const Fe& b) {
  Fe r;
  for (int i = 0; i < 5; ++i) r.v[i] = a.v[i] + b.v[i];
  return carry(r);
}

// sub adds 4p before subtracting so no limb goes negative.
inline Fe sub(const Fe& a, const Fe& b) {
  static constexpr std::uint64_t k4p0 = 4 * ((std::uint64_t{1} << 51) - 19);
  static constexpr std::uint64_t k4pi = 4 * ((std::uint64_t{1} << 51) - 1);
  Fe r;
  r.v[0] = a.v[0] + k4p0 - b.v[0];
  for (int i = 1; i < 5; ++i) r.v[i] = a.v[i] + k4pi - b.v[i];
  return carry(r);
}

inline Fe mul(const Fe& a, const Fe& b) {
  using u128 = unsigned __int128;
  const std::uint64_t* x = a.v;
  const std::uint64_t* y = b.v;
  std::uint64_t y19[5];
  for (int i = 0; i < 5; ++i) y19[i] = 19 * y[i];
  u128 r[5];
  r[0] = (u128)x[0] * y[0] + (u128)x[1] * y19[4] + (u128)x[2] * y19[3] + (u128)x[3] * y19[2] +
         (u128)x[4] * y19[1];
  r[1] = (u128)x[0] * y[1] + (u128)x[1] * y[0] + (u128)x[2] * y19[4] + (u128)x[3] * y19[3] +
         (u128)x[4] * y19[2];
  r[2] = (u128)x[0] * y[2] + (u128)x[1] * y[1] + (u128)x[2] * y[0] + (u128)x[3] * y19[4] +
         (u128)x[4] * y19[3];
  r[3] = (u128)x[0] * y[3] + (u128)x[1] * y[2] + (u128)x[2] * y[1] + (u128)x[3] * y[0] +
         (u128)x[4] * y19[4];
  r[4] = (u128)x[0] * y[4] + (u128)x[1] * y[3] + (u128)x[2] * y[2] + (u128)x[3] * y[1] +
         (u128)x[4] * y[0];
  Fe out;
  u128 c = 0;
  for (int i = 0; i < 5; ++i) {
    r[i] += c;
    out.v[i] = static_cast<std::uint64_t>(r[i]) & kMask51;
    c = r[i] >> 51;
  }
  out.v[0] += static_cast<std::uint64_t>(c) * 19;
  return carry(out);
}

// pow raises a to the 256-bit little-endian exponent e (square and multiply).
inline Fe pow(const Fe& a, const std::uint8_t e[32]) {
  Fe r = from_u64(1);
  for (int i = 255; i >= 0; --i) {
    r = mul(r, r);
    if ((e[i / 8] >> (i % 8)) & 1) r = mul(r, a);
  }
  return r;
}

// legendre: 0 for zero, 1 for a non-zero square, -1 for a non-square
// (Euler's criterion, a^((p-1)/2)).
inline int legendre(const Fe& a) {
  static constexpr std::uint8_t kHalfPMinus1[32] = {0xf6, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x3f};
  if (is_zero(a)) return 0;
  Fe r = pow(a, kHalfPMinus1);
  return equal(r, from_u64(1)) ? 1 : -1;
}

}  // namespace pelk::crypto::fe_vartime

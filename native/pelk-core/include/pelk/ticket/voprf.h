// The client side of the VOPRF of RFC 9497 in VOPRF mode (mode 0x01) with the
// suite ristretto255-SHA512, over libsodium's ristretto255 arithmetic.
//
// libsodium reports a scalar multiplication whose product is the identity as
// a failure, and its point check accepts the identity's all-zero encoding.
// Here the identity is an ordinary value (the all-zero Element) inside the
// arithmetic, and inputs from outside are refused when they are the
// identity (decode_element).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "pelk/bytes.h"
#include "pelk/crypto/secret.h"

namespace pelk::ticket::voprf {

inline constexpr std::size_t kElementBytes = 32;
inline constexpr std::size_t kScalarBytes = 32;
inline constexpr std::size_t kProofBytes = 64;  // c || s
inline constexpr std::size_t kOutputBytes = 64;

// Element: the canonical 32-byte encoding of a ristretto255 point.
using Element = std::array<std::uint8_t, kElementBytes>;
// ScalarBytes: a scalar below the group order, 32 bytes little-endian.
using ScalarBytes = std::array<std::uint8_t, kScalarBytes>;

// context_string: "OPRFV1-" || 0x01 || "-ristretto255-SHA512".
ByteView context_string();

// expand_message_xmd of RFC 9380 section 5.3.1 with SHA-512. False when out
// is longer than 255 * 64 bytes or dst longer than 255 bytes.
[[nodiscard]] bool expand_message_xmd(ByteView msg, ByteView dst, std::span<std::uint8_t> out);

// hash_to_group: HashToGroup with DST "HashToGroup-" || context string
// (expand_message_xmd to 64 bytes, then the ristretto255 one-way map).
Element hash_to_group(ByteView input);

// hash_to_scalar: 64 bytes of expand_message_xmd read little-endian and
// reduced modulo the group order; dst defaults to "HashToScalar-" ||
// context string.
void hash_to_scalar(ByteView input, std::span<std::uint8_t, kScalarBytes> out);
void hash_to_scalar(ByteView input, ByteView dst, std::span<std::uint8_t, kScalarBytes> out);

// reduce_wide: a 64-byte little-endian integer modulo the group order.
void reduce_wide(FixedView<64> wide, std::span<std::uint8_t, kScalarBytes> out);

// scalar_is_canonical: the value is below the group order.
bool scalar_is_canonical(FixedView<kScalarBytes> s);

// decode_element: true for the canonical encoding of a point other than the
// identity.
bool decode_element(ByteView bytes);

bool is_identity(const Element& p);

// Point arithmetic on valid encodings (the identity included); an invalid
// encoding is a broken invariant (Fault).
Element mul(FixedView<kScalarBytes> scalar, const Element& p);
Element mul_base(FixedView<kScalarBytes> scalar);
Element add(const Element& a, const Element& b);

// blind_element: blind × HashToGroup(input); the identity when the input
// maps to the identity (the caller refuses it).
Element blind_element(ByteView input, FixedView<kScalarBytes> blind);

// Composites of RFC 9497 section 2.2.1 over all pairs (c[i], d[i]).
struct Composites {
  Element m;
  Element z;
};
Composites compute_composites(const Element& pk, std::span<const Element> c,
                              std::span<const Element> d);

// challenge: HashToScalar of the challenge transcript over pk, M, Z, t2, t3.
ScalarBytes challenge(const Element& pk, const Element& m, const Element& z, const Element& t2,
                      const Element& t3);

// verify_proof: VerifyProof of RFC 9497 section 2.2.2 for the whole batch.
// Both proof scalars must be canonical and non-zero.
bool verify_proof(const Element& pk, std::span<const Element> c, std::span<const Element> d,
                  FixedView<kProofBytes> proof);

// finalize: Finalize of RFC 9497 section 3.3.2: SHA-512 over the input and
// the evaluated element unblinded with the inverse of blind. False only for
// a zero blind.
[[nodiscard]] bool finalize(ByteView input, FixedView<kScalarBytes> blind, const Element& evaluated,
                            std::span<std::uint8_t, kOutputBytes> out);

}  // namespace pelk::ticket::voprf

/*
 * Builds the prime-order group pieces of an OPRF over ristretto255 with SHA-512, using libsodium.
 * expand_message_xmd stretches a message into uniform bytes; hash_to_group and hash_to_scalar map
 * those bytes into the group or the scalar field under domain tags built from the context string.
 * blind_element multiplies the hashed input by a blind. verify_proof rebuilds the batch composites
 * and the challenge to check a server's proof. finalize removes the blind and hashes the result.
 * The all-zero encoding stands for the identity throughout: mul and mul_base return it for a zero
 * product, and decode_element refuses it as input.
 */
#include "pelk/ticket/voprf.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "pelk/crypto/ct.h"
#include "pelk/fault.h"

namespace pelk::ticket::voprf {

namespace {

using crypto::Secret;
using crypto::Wipe;

static_assert(kElementBytes == crypto_core_ristretto255_BYTES);
static_assert(kScalarBytes == crypto_core_ristretto255_SCALARBYTES);
static_assert(crypto_core_ristretto255_HASHBYTES == 64);
static_assert(crypto_core_ristretto255_NONREDUCEDSCALARBYTES == 64);

// "OPRFV1-" || I2OSP(0x01, 1) || "-" || "ristretto255-SHA512"
constexpr std::uint8_t kContext[] = {'O', 'P', 'R', 'F', 'V', '1', '-', 0x01, '-', 'r',
                                     'i', 's', 't', 'r', 'e', 't', 't', 'o',  '2', '5',
                                     '5', '-', 'S', 'H', 'A', '5', '1', '2'};

// Each domain tag is a fixed prefix followed by the context string, such as "HashToGroup-" then
// kContext.
Bytes with_context(std::string_view prefix) {
  Bytes out(prefix.begin(), prefix.end());
  append(out, context_string());
  return out;
}

// The function-local static is built once on first use and then shared by every later call.
const Bytes& group_dst() {
  static const Bytes dst = with_context("HashToGroup-");
  return dst;
}
const Bytes& scalar_dst() {
  static const Bytes dst = with_context("HashToScalar-");
  return dst;
}
const Bytes& seed_dst() {
  static const Bytes dst = with_context("Seed-");
  return dst;
}

// I2OSP(n, 2) followed by the bytes: the length-prefixed form of RFC 9497.
void append_prefixed(Bytes& out, ByteView b) {
  // The length takes two bytes big-endian, so an input over 65535 bytes would wrap. Only elements
  // and short tags are passed here.
  out.push_back(static_cast<std::uint8_t>(b.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(b.size()));
  append(out, b);
}

void update_prefixed(crypto_hash_sha512_state& st, ByteView b) {
  const std::uint8_t len[2] = {static_cast<std::uint8_t>(b.size() >> 8),
                               static_cast<std::uint8_t>(b.size())};
  crypto_hash_sha512_update(&st, len, sizeof len);
  crypto_hash_sha512_update(&st, b.data(), b.size());
}

void append_text(Bytes& out, std::string_view s) {
  append(out, as_bytes(s));
}

}  // namespace

ByteView context_string() {
  return ByteView(kContext, sizeof kContext);
}

bool expand_message_xmd(ByteView msg, ByteView dst, std::span<std::uint8_t> out) {
  constexpr std::size_t kB = crypto_hash_sha512_BYTES;  // b_in_bytes
  constexpr std::size_t kS = 128;                       // s_in_bytes, SHA-512's block
  // ell counts 64-byte hash blocks, rounded up: 64 output bytes give ell 1, and 100 give ell 2.
  const std::size_t ell = (out.size() + kB - 1) / kB;
  // These are the bounds of the expansion: at most 255 blocks, a two-byte output length and a
  // one-byte DST length.
  if (ell > 255 || out.size() > 65535 || dst.size() > 255) return false;
  const std::uint8_t dst_len = static_cast<std::uint8_t>(dst.size());
  const std::uint8_t z_pad[kS] = {};
  const std::uint8_t l_i_b[3] = {static_cast<std::uint8_t>(out.size() >> 8),
                                 static_cast<std::uint8_t>(out.size()), 0};

  crypto_hash_sha512_state st;
  Wipe<crypto_hash_sha512_state> wipe_st(st);
  Secret<kB> b0, bi;
  // b_0 = H(Z_pad || msg || l_i_b_str || I2OSP(0, 1) || DST_prime)
  crypto_hash_sha512_init(&st);
  crypto_hash_sha512_update(&st, z_pad, kS);
  crypto_hash_sha512_update(&st, msg.data(), msg.size());
  crypto_hash_sha512_update(&st, l_i_b, sizeof l_i_b);
  crypto_hash_sha512_update(&st, dst.data(), dst.size());
  // The DST is followed by its own length byte; that pair forms DST_prime in every hash below.
  crypto_hash_sha512_update(&st, &dst_len, 1);
  crypto_hash_sha512_final(&st, b0.data());
  // b_i = H(strxor(b_0, b_(i-1)) || I2OSP(i, 1) || DST_prime), b_1 over b_0 alone
  for (std::size_t i = 1; i <= ell; ++i) {
    Secret<kB> x;
    // For i == 1 the input is b_0 itself. Later blocks XOR b_0 with the previous block, which is
    // still held in bi.
    for (std::size_t j = 0; j < kB; ++j) x[j] = i == 1 ? b0[j] : (b0[j] ^ bi[j]);
    const std::uint8_t idx = static_cast<std::uint8_t>(i);
    crypto_hash_sha512_init(&st);
    crypto_hash_sha512_update(&st, x.data(), kB);
    crypto_hash_sha512_update(&st, &idx, 1);
    crypto_hash_sha512_update(&st, dst.data(), dst.size());
    crypto_hash_sha512_update(&st, &dst_len, 1);
    crypto_hash_sha512_final(&st, bi.data());
    const std::size_t off = (i - 1) * kB;
    // Only the last block can be partial: for 100 output bytes, block 2 starts at offset 64 and
    // copies min(64, 36) = 36 bytes.
    std::copy_n(bi.data(), std::min(kB, out.size() - off), out.data() + off);
  }
  return true;
}

Element hash_to_group(ByteView input) {
  Secret<crypto_core_ristretto255_HASHBYTES> uniform;
  // Expansion to 64 bytes under this short DST stays inside every limit, so the Fault marks a
  // broken invariant rather than bad input.
  if (!expand_message_xmd(input, group_dst(), uniform.span())) throw Fault("hash_to_group");
  Element p;
  crypto_core_ristretto255_from_hash(p.data(), uniform.data());
  return p;
}

void hash_to_scalar(ByteView input, std::span<std::uint8_t, kScalarBytes> out) {
  hash_to_scalar(input, scalar_dst(), out);
}

void hash_to_scalar(ByteView input, ByteView dst, std::span<std::uint8_t, kScalarBytes> out) {
  Secret<64> uniform;
  if (!expand_message_xmd(input, dst, uniform.span())) throw Fault("hash_to_scalar");
  reduce_wide(uniform, out);
}

void reduce_wide(FixedView<64> wide, std::span<std::uint8_t, kScalarBytes> out) {
  Secret<64> copy(wide);  // the reduction takes a mutable pointer
  crypto_core_ristretto255_scalar_reduce(out.data(), copy.data());
}

bool scalar_is_canonical(FixedView<kScalarBytes> s) {
  // The scalar is zero-extended to 64 bytes and reduced modulo the group order. It comes back
  // unchanged only when it was already below the order, which is what canonical means here.
  std::uint8_t wide[64] = {};
  std::copy(s.begin(), s.end(), wide);
  std::uint8_t reduced[kScalarBytes];
  crypto_core_ristretto255_scalar_reduce(reduced, wide);
  return std::equal(s.begin(), s.end(), reduced);
}

bool is_identity(const Element& p) {
  return crypto::ct_is_zero(p.data(), p.size());
}

bool decode_element(ByteView bytes) {
  if (bytes.size() != kElementBytes) return false;
  // libsodium's check accepts the identity (all zeros); the protocol does not.
  if (crypto::ct_is_zero(bytes.data(), bytes.size())) return false;
  return crypto_core_ristretto255_is_valid_point(bytes.data()) == 1;
}

Element mul(FixedView<kScalarBytes> scalar, const Element& p) {
  Element out;
  if (crypto_scalarmult_ristretto255(out.data(), scalar.data(), p.data()) != 0) {
    // A failure is either an invalid point (never passed in here) or a
    // product equal to the identity, which is a value like any other.
    if (crypto_core_ristretto255_is_valid_point(p.data()) != 1) throw Fault("mul: invalid point");
    out.fill(0);
  }
  return out;
}

Element mul_base(FixedView<kScalarBytes> scalar) {
  Element out;
  // A zero scalar makes libsodium fail here; the product is then the identity, written as all
  // zeros.
  if (crypto_scalarmult_ristretto255_base(out.data(), scalar.data()) != 0) out.fill(0);
  return out;
}

Element add(const Element& a, const Element& b) {
  Element out;
  if (crypto_core_ristretto255_add(out.data(), a.data(), b.data()) != 0) {
    throw Fault("add: invalid point");
  }
  return out;
}

Element blind_element(ByteView input, FixedView<kScalarBytes> blind) {
  return mul(blind, hash_to_group(input));
}

Composites compute_composites(const Element& pk, std::span<const Element> c,
                              std::span<const Element> d) {
  // Batch indices are written as two bytes below, which is why batches are capped at 0xffff.
  if (c.size() != d.size() || c.size() > 0xffff) throw Fault("composites: mismatched batch");
  // seed = Hash(I2OSP(len(Bm), 2) || Bm || I2OSP(len(seedDST), 2) || seedDST)
  Bytes h1;
  append_prefixed(h1, pk);
  append_prefixed(h1, seed_dst());
  std::uint8_t seed[crypto_hash_sha512_BYTES];
  crypto_hash_sha512(seed, h1.data(), h1.size());

  Composites out{};  // both start as the identity
  Bytes h2;
  for (std::size_t i = 0; i < c.size(); ++i) {
    h2.clear();
    append_prefixed(h2, ByteView(seed, sizeof seed));
    h2.push_back(static_cast<std::uint8_t>(i >> 8));
    h2.push_back(static_cast<std::uint8_t>(i));
    append_prefixed(h2, c[i]);
    append_prefixed(h2, d[i]);
    append_text(h2, "Composite");
    ScalarBytes di;
    // Each weight di is bound to the seed, the index and both elements of the pair. M is then the
    // sum of di times C_i, and Z the sum of di times D_i.
    hash_to_scalar(h2, di);
    out.m = add(mul(di, c[i]), out.m);
    out.z = add(mul(di, d[i]), out.z);
  }
  return out;
}

ScalarBytes challenge(const Element& pk, const Element& m, const Element& z, const Element& t2,
                      const Element& t3) {
  Bytes transcript;
  // The transcript is pk, M, Z, t2, t3 in this order, each length-prefixed, and the prover must
  // hash the same sequence.
  for (const Element* e : {&pk, &m, &z, &t2, &t3}) append_prefixed(transcript, *e);
  append_text(transcript, "Challenge");
  ScalarBytes c;
  hash_to_scalar(transcript, c);
  return c;
}

bool verify_proof(const Element& pk, std::span<const Element> c, std::span<const Element> d,
                  FixedView<kProofBytes> proof) {
  if (c.size() != d.size() || c.empty()) return false;
  // The proof is the challenge scalar c followed by the response s.
  const FixedView<kScalarBytes> pc = proof.first<kScalarBytes>();
  const FixedView<kScalarBytes> ps = proof.last<kScalarBytes>();
  for (const auto& s : {pc, ps}) {
    // Both scalars must be below the group order and nonzero; otherwise the proof is rejected
    // before any group arithmetic is done.
    if (!scalar_is_canonical(s) || sodium_is_zero(s.data(), s.size())) return false;
  }
  const Composites comp = compute_composites(pk, c, d);
  // t2 = s*A + c*B, t3 = s*M + c*Z, with A the generator and B = pk
  const Element t2 = add(mul_base(ps), mul(pc, pk));
  const Element t3 = add(mul(ps, comp.m), mul(pc, comp.z));
  const ScalarBytes expected = challenge(pk, comp.m, comp.z, t2, t3);
  // An honest proof makes t2 and t3 equal the prover's commitments, so the recomputed challenge
  // matches c byte for byte.
  return std::equal(expected.begin(), expected.end(), pc.begin());
}

bool finalize(ByteView input, FixedView<kScalarBytes> blind, const Element& evaluated,
              std::span<std::uint8_t, kOutputBytes> out) {
  Secret<kScalarBytes> inverse;
  // Inversion fails only for a zero blind, so false here means the blind was zero.
  if (crypto_core_ristretto255_scalar_invert(inverse.data(), blind.data()) != 0) return false;
  Element unblinded = mul(inverse, evaluated);
  crypto_hash_sha512_state st;
  Wipe<crypto_hash_sha512_state> wipe_st(st);
  crypto_hash_sha512_init(&st);
  // The output is SHA-512 over the length-prefixed input, then the length-prefixed unblinded
  // element, then the "Finalize" label.
  update_prefixed(st, input);
  update_prefixed(st, unblinded);
  const ByteView label = as_bytes("Finalize");
  crypto_hash_sha512_update(&st, label.data(), label.size());
  crypto_hash_sha512_final(&st, out.data());
  sodium_memzero(unblinded.data(), unblinded.size());
  return true;
}

}  // namespace pelk::ticket::voprf

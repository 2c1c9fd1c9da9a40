#include "pelk/crypto/x25519.h"

#include <sodium.h>

#include "fe25519_vartime.h"
#include "pelk/crypto/ct.h"
#include "pelk/fault.h"

namespace pelk::crypto {

namespace {

namespace fe = fe_vartime;

// The Montgomery coefficient A of Curve25519 and (A - 2) / 4 for doubling.
constexpr std::uint64_t kA = 486662;
constexpr std::uint64_t kA24 = 121665;

// below_p_vartime: the 255-bit little-endian value is below 2^255 - 19
// (the top bit is known to be clear).
bool below_p_vartime(const std::uint8_t u[32]) {
  if (u[31] != 0x7f) return true;
  for (int i = 30; i >= 1; --i)
    if (u[i] != 0xff) return true;
  return u[0] < 0xed;
}

// times_eight_is_identity_vartime doubles (u : 1) three times with the
// x-only formulas of RFC 7748; the identity is the point with Z = 0.
bool times_eight_is_identity_vartime(const fe::Fe& u) {
  fe::Fe x = u;
  fe::Fe z = fe::from_u64(1);
  for (int i = 0; i < 3; ++i) {
    fe::Fe aa = fe::mul(fe::add(x, z), fe::add(x, z));
    fe::Fe bb = fe::mul(fe::sub(x, z), fe::sub(x, z));
    fe::Fe e = fe::sub(aa, bb);  // 4XZ
    x = fe::mul(aa, bb);
    z = fe::mul(e, fe::add(aa, fe::mul(fe::from_u64(kA24), e)));
  }
  return fe::is_zero(z);
}

}  // namespace

X25519Public x25519_public(FixedView<32> secret) {
  X25519Public out;
  if (crypto_scalarmult_curve25519_base(out.data(), secret.data()) != 0) {
    throw Fault("x25519: base point multiplication failed");
  }
  return out;
}

CoreResult<Secret<32>> x25519_shared(FixedView<32> secret, ByteView other) {
  if (other.size() != 32) return fail(err::kInvalidArgument);
  Secret<32> out;
  // libsodium clamps its own copy of the scalar, ignores the top bit of the
  // u-coordinate and fails for an all-zero result; the zero test below
  // states the rule here rather than leaning on that.
  int rc = crypto_scalarmult_curve25519(out.data(), secret.data(), other.data());
  if (rc != 0 || ct_is_zero(out.data(), out.size())) return fail(err::kInvalidPublicKey);
  return out;
}

CoreResult<void> x25519_key_class(ByteView public_key) {
  if (public_key.size() != 32) return fail(err::kInvalidArgument);
  const std::uint8_t* p = public_key.data();
  if (p[31] & 0x80) return fail(err::kInvalidPublicKey);
  if (!below_p_vartime(p)) return fail(err::kInvalidPublicKey);

  fe::Fe u = fe::from_bytes(p);
  const fe::Fe one = fe::from_u64(1);
  // u = -1 has no Edwards image (y would be infinite).
  if (fe::is_zero(fe::add(u, one))) return fail(err::kInvalidPublicKey);
  // The point (u, v) is on the curve exactly when u^3 + A u^2 + u is a
  // square; otherwise it lies on the quadratic twist.
  fe::Fe rhs = fe::mul(u, fe::add(fe::mul(u, fe::add(u, fe::from_u64(kA))), one));
  if (fe::legendre(rhs) < 0) return fail(err::kInvalidPublicKey);
  if (times_eight_is_identity_vartime(u)) return fail(err::kInvalidPublicKey);
  return {};
}

}  // namespace pelk::crypto

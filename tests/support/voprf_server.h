// The server side of the VOPRF of RFC 9497 (VOPRF mode, ristretto255-SHA512)
// for tests: key derivation, BlindEvaluate with its batch proof, and the
// unblinded Evaluate that a finalized ticket must match.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "pelk/bytes.h"
#include "pelk/crypto/secret.h"
#include "pelk/ticket/voprf.h"

namespace pelk::test {

using ticket::voprf::Element;

struct VoprfKey {
  crypto::Secret<32> sk;
  Element pk{};
};

struct VoprfAnswer {
  std::vector<Element> evaluated;
  std::array<std::uint8_t, ticket::voprf::kProofBytes> proof{};
};

// derive_key_pair: DeriveKeyPair of RFC 9497 section 3.2.1.
VoprfKey derive_key_pair(ByteView seed, ByteView info);

// random_key_pair: a key from a random seed.
VoprfKey random_key_pair();

// blind_evaluate: BlindEvaluate of every blinded element and one
// GenerateProof over the batch with the proof scalar r.
VoprfAnswer blind_evaluate(const VoprfKey& key, std::span<const Element> blinded, FixedView<32> r);
// blind_evaluate with a random proof scalar.
VoprfAnswer blind_evaluate(const VoprfKey& key, std::span<const Element> blinded);

// evaluate: the PRF output for an input, computed without blinding.
std::array<std::uint8_t, ticket::voprf::kOutputBytes> evaluate(const VoprfKey& key, ByteView input);

}  // namespace pelk::test

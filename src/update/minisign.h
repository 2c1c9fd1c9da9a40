// minisign signatures: the public-key and signature files, and their check
// (Ed25519 over the data, or over its BLAKE2b-512 hash in the prehashed
// form, plus the global signature that binds the trusted comment).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "pelk/bytes.h"

namespace velquin::update {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": signed BLAKE2b-512 of the data; "Ed": the data
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};  // over signature || trusted comment
};

// parse_public_key takes the key file (a comment line and the key line),
// the Base64 of that file, or the key line alone.
Result<PublicKey> parse_public_key(std::string_view text);

// parse_signature takes the signature file (four lines) or its Base64.
Result<Signature> parse_signature(std::string_view text);

// verify_signature: the key ids must agree, the signature must hold for the
// data and the global signature for the trusted comment.
Result<void> verify_signature(const PublicKey& key, const Signature& sig, pelk::ByteView data);

// key_id_text: a key id as the tools print it, 16 upper-case hex digits.
std::string key_id_text(const KeyId& id);

}  // namespace velquin::update

// Base64 of RFC 4648, standard alphabet with "=" padding. Decoding is
// strict: the length must be a multiple of four, padding only where it is
// due, no white space, and the unused bits of the last character zero, so
// that every byte string has exactly one accepted text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pelk/bytes.h"
#include "pelk/crypto/secret.h"

namespace velquin {

std::string base64_encode(pelk::ByteView bytes);

// base64_decode: the bytes, or nothing for a text that is not canonical Base64.
std::optional<pelk::Bytes> base64_decode(std::string_view text);

// base64_decode_secret: as base64_decode, into a wiping buffer.
std::optional<pelk::crypto::SecretBytes> base64_decode_secret(std::string_view text);

}  // namespace velquin

/*
 * Reads minisign public-key and signature files and checks a signature against data. Both parsers
 * accept the file text or one Base64 layer over it, split it into lines, and decode fixed-size
 * Base64 records. In each record the first two bytes name the algorithm, the next eight are the
 * key id, and the rest is the key or the signature. verify_signature needs matching key ids and a
 * valid Ed25519 signature over the data or its hash. It then checks the global signature over the
 * signature followed by the trusted comment.
 */
#include "update/minisign.h"

#include <algorithm>
#include <vector>

#include "common/base64.h"
#include "common/format.h"
#include "pelk/crypto/ed25519.h"
#include "pelk/crypto/sodium.h"

namespace velquin::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// lines: the text split at line feeds, each without a trailing "\r"; a
// final line feed ends the last line rather than starting an empty one.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Strips the carriage return of CRLF endings. Example: "a\r\nb\n" gives "a" and "b", while
    // "a\n\nb" gives three lines, the middle one empty.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// file_text: the file itself, or the file inside a layer of Base64.
std::string file_text(std::string_view text) {
  // Surrounding whitespace is dropped first, so a trailing newline or indentation does not matter.
  text = trim(text);
  // Base64 decoding is tried only when the text does not already start with the untrusted comment.
  // The decoded text is used only if it starts with that comment; otherwise the trimmed text is
  // returned, so a bare key line stays as it is.
  if (!text.starts_with(kUntrusted))
    if (auto decoded = base64_decode(text))
      if (std::string_view(reinterpret_cast<const char*>(decoded->data()), decoded->size())
              .starts_with(kUntrusted))
        return std::string(decoded->begin(), decoded->end());
  return std::string(text);
}

}  // namespace

// Example: id bytes 01 02 03 04 05 06 07 08 in storage order are printed as "0807060504030201".
std::string key_id_text(const KeyId& id) {
  // The id is a little-endian number; tools print it most significant first.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    // High nibble first, then low nibble, giving two upper-case hex digits per byte.
    out += kHex[*it >> 4];
    out += kHex[*it & 15];
  }
  return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  auto fail = [](std::string_view why) {
    return error(format_msg("Invalid updater public key: {}", why));
  };
  std::string file = file_text(text);
  std::vector<std::string_view> ls = lines(file);
  std::string_view key_line;
  // Two shapes are accepted: a comment line followed by the key line, or a single line that is not
  // a comment.
  if (ls.size() == 2 && ls[0].starts_with(kUntrusted))
    key_line = ls[1];
  else if (ls.size() == 1 && !ls[0].starts_with(kUntrusted))
    key_line = ls[0];
  else
    return fail("expected a comment line and a key line");
  auto raw = base64_decode(trim(key_line));
  if (!raw) return fail("the key line is not Base64");
  // 42 bytes are the 2 algorithm bytes, the 8-byte key id and the 32-byte key.
  if (raw->size() != 42) return fail("the key is not 42 bytes long");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return fail("the key is not an Ed25519 key");
  PublicKey k;
  // Bytes 2 to 9 are the key id and bytes 10 to 41 are the key.
  std::copy_n(raw->begin() + 2, 8, k.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, k.key.begin());
  return k;
}

Result<Signature> parse_signature(std::string_view text) {
  auto fail = [](std::string_view why) {
    return error(format_msg("Invalid package signature: {}", why));
  };
  std::string file = file_text(text);
  std::vector<std::string_view> ls = lines(file);
  // Exactly four lines are required. A final newline is allowed because lines drops it, but any
  // blank line counts as a line and fails the check.
  if (ls.size() != 4 || !ls[0].starts_with(kUntrusted))
    return fail(
        "expected four lines: a comment, the signature, the trusted comment and its "
        "signature");
  auto raw = base64_decode(trim(ls[1]));
  if (!raw) return fail("the signature line is not Base64");
  // 74 bytes are the 2 algorithm bytes, the 8-byte key id and the 64-byte signature.
  if (raw->size() != 74) return fail("the signature is not 74 bytes long");
  Signature s;
  // "Ed" signs the data itself and "ED" signs its hash; any other pair is refused.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd')
    s.prehashed = false;
  else if ((*raw)[0] == 'E' && (*raw)[1] == 'D')
    s.prehashed = true;
  else
    return fail("unknown signature algorithm");
  std::copy_n(raw->begin() + 2, 8, s.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, s.signature.begin());
  if (!ls[2].starts_with(kTrusted)) return fail("the third line is not a trusted comment");
  // The comment is everything after the prefix, kept untrimmed because the global signature covers
  // these exact bytes.
  s.trusted_comment = std::string(ls[2].substr(kTrusted.size()));
  auto global = base64_decode(trim(ls[3]));
  if (!global) return fail("the trusted comment's signature is not Base64");
  if (global->size() != 64) return fail("the trusted comment's signature is not 64 bytes long");
  std::copy(global->begin(), global->end(), s.global_signature.begin());
  return s;
}

Result<void> verify_signature(const PublicKey& key, const Signature& sig, pelk::ByteView data) {
  // Key ids are compared before any cryptography, so a package signed by another key gets an error
  // that names both ids.
  if (sig.key_id != key.key_id)
    return error(format_msg("The package was signed with key {}, not with the configured key {}",
                            key_id_text(sig.key_id), key_id_text(key.key_id)));
  bool ok;
  if (sig.prehashed) {
    // The data is hashed whole with the keyless BLAKE2b at its largest output size, and the
    // signature is checked against that hash.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash;
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    ok = pelk::crypto::ed25519_verify(key.key, hash, sig.signature);
  } else {
    ok = pelk::crypto::ed25519_verify(key.key, data, sig.signature);
  }
  if (!ok) return error("The package does not match its signature");
  // The global message is the 64 signature bytes followed by the trusted comment's bytes.
  pelk::Bytes global(sig.signature.begin(), sig.signature.end());
  pelk::append(global, pelk::as_bytes(sig.trusted_comment));
  if (!pelk::crypto::ed25519_verify(key.key, global, sig.global_signature))
    return error("The signature's trusted comment does not match its signature");
  return {};
}

}  // namespace velquin::update

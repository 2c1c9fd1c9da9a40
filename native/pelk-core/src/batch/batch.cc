#include "pelk/batch/batch.h"

#include <sodium.h>

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pelk/crypto/aead.h"
#include "pelk/crypto/ed25519.h"
#include "pelk/crypto/hash.h"

namespace pelk::batch {

namespace {

constexpr std::string_view kLineKeyInfo = "pelk-talk-msg-v1";
constexpr std::string_view kLineAdLabel = "pelk-talk-line-v1";
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 24;
constexpr std::size_t kLineSetBytes = 32;
constexpr std::size_t kAdBytes = 17 + 1 + kLineSetBytes;

// Cursor: a view of what is left of the request. Getters check the length,
// advance and report false when the request is too short.
class Cursor {
 public:
  explicit Cursor(ByteView b) : rest_(b) {}

  bool take(std::size_t n, ByteView& out) {
    if (rest_.size() < n) return false;
    out = rest_.first(n);
    rest_ = rest_.subspan(n);
    return true;
  }
  bool u32(std::uint32_t& out) {
    ByteView b;
    if (!take(4, b)) return false;
    out = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
          std::uint32_t{b[3]} << 24;
    return true;
  }
  bool done() const { return rest_.empty(); }

 private:
  ByteView rest_;
};

void put_u32(crypto::SecretBytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

CoreResult<Bytes> verify_many(ByteView request) {
  Cursor in(request);
  std::uint32_t count = 0;
  if (!in.u32(count) || count > kMaxItems) return fail(err::kInvalidArgument);
  Bytes reply;
  reply.reserve(count);
  // The strict key check costs as much as the verification itself, and a
  // batch usually holds many signatures by few signers: each distinct key
  // is checked once. The map views key bytes inside the request.
  std::unordered_map<std::string_view, std::optional<crypto::VerifyingKey>> checked;
  for (std::uint32_t i = 0; i < count; ++i) {
    ByteView key, sig, msg;
    std::uint32_t m = 0;
    if (!in.take(32, key) || !in.take(64, sig) || !in.u32(m) || m > kMaxMessage ||
        !in.take(m, msg)) {
      return fail(err::kInvalidArgument);
    }
    const std::string_view id(reinterpret_cast<const char*>(key.data()), key.size());
    auto it = checked.find(id);
    if (it == checked.end()) it = checked.emplace(id, crypto::ed25519_key_strict(key)).first;
    const bool valid = it->second && crypto::ed25519_verify(*it->second, msg, sig);
    reply.push_back(valid ? 1 : 0);
  }
  if (!in.done()) return fail(err::kInvalidArgument);
  return reply;
}

CoreResult<crypto::SecretBytes> talk_open_lines(ByteView request) {
  Cursor in(request);
  std::uint32_t k = 0;
  if (!in.u32(k) || k > kMaxKeys) return fail(err::kInvalidArgument);
  std::vector<crypto::Key32> line_keys;  // wiped on every return
  line_keys.reserve(k);
  for (std::uint32_t i = 0; i < k; ++i) {
    ByteView key;
    if (!in.take(kKeyBytes, key)) return fail(err::kInvalidArgument);
    line_keys.push_back(crypto::hkdf32(key, std::nullopt, as_bytes(kLineKeyInfo)));
  }
  ByteView line_set;
  std::uint32_t n = 0;
  if (!in.take(kLineSetBytes, line_set) || !in.u32(n) || n > kMaxLines) {
    return fail(err::kInvalidArgument);
  }
  std::array<std::uint8_t, kAdBytes> ad{};
  std::copy(kLineAdLabel.begin(), kLineAdLabel.end(), ad.begin());
  std::copy(line_set.begin(), line_set.end(), ad.begin() + kLineAdLabel.size() + 1);

  // Every reply entry is shorter than its line in the request, so one
  // reservation holds the whole reply and plaintexts are opened straight
  // into it: no other copy of them exists. On failure the reply wipes
  // itself as it is released.
  crypto::SecretBytes reply;
  reply.reserve(request.size());
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t len = 0;
    ByteView line;
    if (!in.u32(len) || !in.take(len, line)) return fail(err::kInvalidArgument);
    if (len < kMinLine || len > kMaxLine) {
      reply.push_back(0x00);
      continue;
    }
    const ByteView nonce = line.first(kNonceBytes);
    const ByteView sealed = line.subspan(kNonceBytes);
    const std::size_t plain = sealed.size() - crypto::kAeadTagBytes;
    const std::size_t at = reply.size();
    reply.resize(at + 6 + plain);
    const std::span<std::uint8_t> out(reply.data() + at + 6, plain);
    std::size_t winner = line_keys.size();
    for (std::size_t j = 0; j < line_keys.size(); ++j) {
      if (crypto::open_into(out, line_keys[j], nonce, ad, sealed)) {
        winner = j;
        break;
      }
    }
    if (winner == line_keys.size()) {
      reply.resize(at);  // nothing was opened into the dropped bytes
      reply.push_back(0x00);
      continue;
    }
    reply[at] = 0x01;
    reply[at + 1] = static_cast<std::uint8_t>(winner);
    put_u32(reply, at + 2, static_cast<std::uint32_t>(plain));
  }
  if (!in.done()) return fail(err::kInvalidArgument);
  return reply;
}

}  // namespace pelk::batch

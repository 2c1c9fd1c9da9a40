#include "pelk/batch/batch.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/fork_join.h"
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

// Items taken per grab of the shared counter: a grab is a millisecond or
// so of work, so the counter is never contended.
constexpr std::size_t kKeysPerGrab = 8;
constexpr std::size_t kItemsPerGrab = 16;

// for_each_parallel runs fn(i) for every i in [0, n) on up to one worker
// per processor, each taking `grab` indices at a time.
template <class Fn>
void for_each_parallel(std::size_t n, std::size_t grab, Fn&& fn) {
  std::atomic<std::size_t> next{0};
  const std::size_t grabs = (n + grab - 1) / grab;
  detail::fork_join(detail::worker_count(grabs), [&](unsigned) {
    for (;;) {
      const std::size_t from = next.fetch_add(grab, std::memory_order_relaxed);
      if (from >= n) return;
      const std::size_t to = std::min(n, from + grab);
      for (std::size_t i = from; i < to; ++i) fn(i);
    }
  });
}

void put_u32(crypto::SecretBytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

CoreResult<Bytes> verify_many(ByteView request) {
  Cursor in(request);
  std::uint32_t count = 0;
  if (!in.u32(count) || count > kMaxItems) return fail(err::kInvalidArgument);

  // The framing is checked in full before any signature: a fault answers 18
  // alone, and the work can then be shared out. Items view the request.
  struct Item {
    ByteView sig, msg;
    std::uint32_t key;  // index into keys
  };
  std::vector<Item> items;
  items.reserve(count);
  // The strict key check costs nearly as much as a verification, and a
  // batch often holds many signatures by few signers: each distinct key is
  // checked once.
  std::vector<ByteView> keys;
  std::unordered_map<std::string_view, std::uint32_t> key_index;
  for (std::uint32_t i = 0; i < count; ++i) {
    ByteView key, sig, msg;
    std::uint32_t m = 0;
    if (!in.take(32, key) || !in.take(64, sig) || !in.u32(m) || m > kMaxMessage ||
        !in.take(m, msg)) {
      return fail(err::kInvalidArgument);
    }
    const std::string_view id(reinterpret_cast<const char*>(key.data()), key.size());
    auto [it, fresh] = key_index.emplace(id, static_cast<std::uint32_t>(keys.size()));
    if (fresh) keys.push_back(key);
    items.push_back({sig, msg, it->second});
  }
  if (!in.done()) return fail(err::kInvalidArgument);

  std::vector<std::optional<crypto::VerifyingKey>> checked(keys.size());
  for_each_parallel(keys.size(), kKeysPerGrab,
                    [&](std::size_t k) { checked[k] = crypto::ed25519_key_strict(keys[k]); });
  Bytes reply(count);
  for_each_parallel(count, kItemsPerGrab, [&](std::size_t i) {
    const Item& it = items[i];
    const auto& key = checked[it.key];
    reply[i] = key && crypto::ed25519_verify(*key, it.msg, it.sig) ? 1 : 0;
  });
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

// talk_open_lines on arbitrary bytes: never a crash, and a reply only for a
// request that frames exactly, whose entries match the announced lines.
// The same bytes also drive a well-formed request of lines sealed here
// under candidate keys (some repeated, some unknown), whose reply is known
// in full.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "pelk/batch/batch.h"
#include "pelk/crypto/aead.h"
#include "pelk/crypto/hash.h"

namespace {

using pelk::Bytes;
using pelk::ByteView;

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void check_raw(const std::uint8_t* data, std::size_t size) {
  auto reply = pelk::batch::talk_open_lines(ByteView(data, size));
  if (!reply) {
    if (reply.error() != 18) __builtin_trap();
    return;
  }
  // A framed request: k, k keys, line-set id, n, then n lines.
  const std::uint32_t k = le32(data);
  const std::size_t at = 4 + 32 * std::size_t{k} + 32;
  if (size < at + 4) __builtin_trap();
  const std::uint32_t n = le32(data + at);
  std::size_t pos = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (pos >= reply->size()) __builtin_trap();
    if ((*reply)[pos] == 0) {
      pos += 1;
      continue;
    }
    if ((*reply)[pos] != 1 || pos + 6 > reply->size() || (*reply)[pos + 1] >= k) __builtin_trap();
    pos += 6 + le32(reply->data() + pos + 2);
  }
  if (pos != reply->size()) __builtin_trap();
}

void check_sealed(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  const std::size_t k = data[0] % 9;
  std::vector<std::array<std::uint8_t, 32>> keys(k);
  for (std::size_t j = 0; j < k; ++j) keys[j].fill(static_cast<std::uint8_t>(j + 1));
  if ((data[1] & 1) && k > 1) keys[k - 1] = keys[0];  // a repeated key: the first index wins
  std::array<std::uint8_t, 32> line_set;
  line_set.fill(data[1]);
  const ByteView label = pelk::as_bytes("pelk-talk-line-v1");
  Bytes ad(label.begin(), label.end());
  ad.push_back(0);
  pelk::append(ad, line_set);

  Bytes req, want;
  put32(req, static_cast<std::uint32_t>(k));
  for (const auto& key : keys) pelk::append(req, key);
  pelk::append(req, line_set);
  Bytes lines;
  std::uint32_t n = 0;
  for (std::size_t p = 2; p + 1 < size; p += 2) {
    const std::uint8_t how = data[p];
    const std::size_t len = data[p + 1];
    const Bytes plain(data + 2, data + 2 + std::min(len, size - 2));
    ++n;
    if (how % 3 == 0) {  // unsealed bytes of any length: never opened
      put32(lines, static_cast<std::uint32_t>(len));
      lines.insert(lines.end(), len, how);
      want.push_back(0);
      continue;
    }
    const std::size_t idx = (how >> 2) % (k + 1);  // idx == k: a key nobody holds
    std::array<std::uint8_t, 32> key;
    key.fill(0xee);
    if (idx < k) key = keys[idx];
    const pelk::crypto::Key32 line_key =
        pelk::crypto::hkdf32(key, std::nullopt, pelk::as_bytes("pelk-talk-msg-v1"));
    std::array<std::uint8_t, 24> nonce;
    nonce.fill(static_cast<std::uint8_t>(n));
    const Bytes sealed = pelk::crypto::seal(line_key, nonce, ad, plain);
    put32(lines, static_cast<std::uint32_t>(24 + sealed.size()));
    pelk::append(lines, nonce);
    pelk::append(lines, sealed);
    if (idx == k) {
      want.push_back(0);
      continue;
    }
    std::size_t first = 0;
    while (keys[first] != key) ++first;
    want.push_back(1);
    want.push_back(static_cast<std::uint8_t>(first));
    put32(want, static_cast<std::uint32_t>(plain.size()));
    pelk::append(want, plain);
  }
  put32(req, n);
  pelk::append(req, lines);
  auto reply = pelk::batch::talk_open_lines(req);
  if (!reply || !std::equal(reply->begin(), reply->end(), want.begin(), want.end())) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_raw(data, size);
  check_sealed(data, size);
  return 0;
}

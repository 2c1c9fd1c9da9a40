// Test doubles for the stream table: sealed-looking files of any size and a
// ranged decryption that answers a known pattern.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "stream/streams.h"

namespace velquin::test {

// fake_sealed: a header whose byte 5 is the exponent, then zeros up to size
// (sparse, so large sizes cost nothing).
inline std::filesystem::path fake_sealed(const std::filesystem::path& dir, std::uint64_t size,
                                         std::uint8_t exponent = 16,
                                         const char* name = "v.sealed") {
  std::filesystem::path p = dir / name;
  std::ofstream out(p, std::ios::binary);
  std::string head(std::min<std::uint64_t>(size, 32), '\0');
  if (head.size() > 5) head[5] = static_cast<char>(exponent);
  if (head.size() >= 4) head.replace(0, 4, "PELS");
  out << head;
  out.close();
  std::filesystem::resize_file(p, size);
  return p;
}

inline std::uint8_t pattern_byte(std::uint64_t i) {
  return static_cast<std::uint8_t>(i % 251);
}

// PatternDecrypt answers plaintext byte i as pattern_byte(i) and records the
// ranges asked. fail_after: calls that succeed before every later one fails.
struct PatternDecrypt {
  struct Call {
    std::uint64_t sealed_total, offset, length;
  };
  std::mutex mu;
  std::vector<Call> calls;
  bool fail = false;
  std::uint64_t short_by = 0;
  std::atomic<int> fail_after{-1};

  stream::DecryptRange fn() {
    return [this](const std::string&, int, std::uint64_t total, std::uint64_t offset,
                  std::uint64_t length) -> Result<pelk::crypto::SecretBytes> {
      std::lock_guard l(mu);
      calls.push_back({total, offset, length});
      if (fail || (fail_after >= 0 && static_cast<int>(calls.size()) > fail_after))
        return error("ERR_PELK_CORE_21: broken");
      pelk::crypto::SecretBytes b(length - short_by);
      for (std::uint64_t i = 0; i < b.size(); ++i) b[i] = pattern_byte(offset + i);
      return b;
    };
  }
  std::uint64_t max_length() {
    std::lock_guard l(mu);
    std::uint64_t m = 0;
    for (const auto& c : calls) m = std::max(m, c.length);
    return m;
  }
};

}  // namespace velquin::test

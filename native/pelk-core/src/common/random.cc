/*
 * Random bytes come from a source's fill, which can fail, and draw turns that failure into a
 * Fault; OsRandom reads the OS in rounds of at most 256 bytes, and FixedRandom hands out its
 * stored bytes in order.
 */
#include "pelk/random.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "pelk/fault.h"

namespace pelk {

void RandomSource::draw(std::span<std::uint8_t> buf) {
  if (!fill(buf)) throw Fault("random source failed");
}

bool OsRandom::fill(std::span<std::uint8_t> buf) {
  // getentropy serves at most 256 bytes a call.
  for (std::size_t off = 0; off < buf.size();) {
    std::size_t n = std::min<std::size_t>(256, buf.size() - off);
    if (getentropy(buf.data() + off, n) != 0) return false;
    off += n;
  }
  return true;
}

bool FixedRandom::fill(std::span<std::uint8_t> buf) {
  // The check subtracts instead of adding, so a huge request cannot wrap around; a refused request
  // consumes nothing.
  if (bytes_.size() - pos_ < buf.size()) return false;
  if (!buf.empty()) std::memcpy(buf.data(), bytes_.data() + pos_, buf.size());
  pos_ += buf.size();
  return true;
}

void os_random_bytes(std::span<std::uint8_t> buf) {
  OsRandom os;
  os.draw(buf);
}

}  // namespace pelk

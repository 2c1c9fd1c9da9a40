// RandomSource: where the core and the application draw every nonce, seed,
// handle and random name from. One operation, fill, which fills the whole
// buffer or reports failure; draw turns a failure into a Fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "pelk/bytes.h"

namespace pelk {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // fill writes buf.size() random bytes; false when the source failed (the
  // buffer's content is then unspecified and must not be used).
  [[nodiscard]] virtual bool fill(std::span<std::uint8_t> buf) = 0;
  // draw fills buf or throws Fault, abandoning the operation that draws.
  void draw(std::span<std::uint8_t> buf);
};

// OsRandom: the operating system's generator, getentropy on consecutive
// pieces of at most 256 bytes, failing as soon as one call fails.
class OsRandom final : public RandomSource {
 public:
  [[nodiscard]] bool fill(std::span<std::uint8_t> buf) override;
};

// FixedRandom replays the given bytes in order (tests pin the draw order
// with it) and fails once they run out. It remembers how much was drawn.
class FixedRandom final : public RandomSource {
 public:
  explicit FixedRandom(Bytes bytes) : bytes_(std::move(bytes)) {}
  [[nodiscard]] bool fill(std::span<std::uint8_t> buf) override;
  std::size_t consumed() const { return pos_; }

 private:
  Bytes bytes_;
  std::size_t pos_ = 0;
};

// os_random_bytes fills buf from the operating system or throws Fault; for
// code outside the core (random names, stream tokens).
void os_random_bytes(std::span<std::uint8_t> buf);

}  // namespace pelk

// verify_many on arbitrary bytes: never a crash, and a reply only for a
// request that frames exactly, with one byte (0 or 1) per announced item.
#include <cstddef>
#include <cstdint>

#include "pelk/batch/batch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reply = pelk::batch::verify_many(pelk::ByteView(data, size));
  if (!reply) {
    if (reply.error() != 18) __builtin_trap();
    return 0;
  }
  if (size < 4) __builtin_trap();
  const std::uint32_t count = std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 |
                              std::uint32_t{data[2]} << 16 | std::uint32_t{data[3]} << 24;
  if (reply->size() != count) __builtin_trap();
  for (std::uint8_t b : *reply) {
    if (b > 1) __builtin_trap();
  }
  return 0;
}

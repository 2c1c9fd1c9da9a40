// The Range header of a stream request: never a crash; a chosen range lies
// inside the video and within one window from its first byte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_input.h"
#include "stream/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velquin::fuzz::FuzzInput in(data, size);
  const std::uint64_t plain_len = in.u64() >> (in.byte() % 64);
  const std::uint64_t window = in.byte() % 2 ? velquin::stream::kWindowLast : in.u64() % 4096;
  const bool absent = in.byte() == 0;
  const std::optional<std::string> range =
      absent ? std::nullopt : std::optional<std::string>(std::string(in.rest()));
  auto r = velquin::stream::select_range(plain_len, range, window);
  if (!r) return 0;
  if (plain_len == 0 || r->start > r->end || r->end >= plain_len) __builtin_trap();
  if (r->end - r->start > window) __builtin_trap();
  return 0;
}

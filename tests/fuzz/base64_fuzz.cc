// Base64 decoding of arbitrary text: never a crash; what decodes encodes
// back to exactly the same text (one accepted text per byte string), and
// the error wording of fs_write agrees with the decoder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/base64.h"
#include "files/commands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bytes = velquin::base64_decode(text);
  auto secret = velquin::base64_decode_secret(text);
  if (bytes.has_value() != secret.has_value()) __builtin_trap();
  if (bytes) {
    if (velquin::base64_encode(*bytes) != text) __builtin_trap();
    if (!std::equal(bytes->begin(), bytes->end(), secret->begin(), secret->end())) __builtin_trap();
  }
  if (velquin::files::base64_fault(text).empty() != bytes.has_value()) __builtin_trap();
  // Any bytes encode to a text that decodes back to them.
  const pelk::ByteView raw(data, size);
  auto back = velquin::base64_decode(velquin::base64_encode(raw));
  if (!back || !std::equal(back->begin(), back->end(), raw.begin(), raw.end())) __builtin_trap();
  return 0;
}

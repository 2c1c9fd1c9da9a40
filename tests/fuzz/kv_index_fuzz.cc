// The key-value index's plaintext as the store reads it: never a crash;
// success only for a JSON array of texts, whose set of names it returns.
#include <cstddef>
#include <cstdint>

#include "common/json.h"
#include "kv/kv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const pelk::ByteView plain(data, size);
  auto names = velquin::kv::parse_index(plain);
  auto json = velquin::parse_json(plain);
  if (!names) {
    if (names.error().rfind("kv 이름 목록을 읽지 못했습니다: ", 0) != 0) __builtin_trap();
    return 0;
  }
  if (!json || !json->is_array()) __builtin_trap();
  for (const velquin::Json& n : *json)
    if (!n.is_string() || !names->contains(n.get<std::string>())) __builtin_trap();
  return 0;
}

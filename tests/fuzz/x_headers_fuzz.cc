// The "x-headers" request header of http_request: never a crash; success
// only for a percent-encoded JSON object whose members are all texts, in
// its order.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ipc/invocation.h"
#include "net/request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velquin::ipc::Invocation inv;
  inv.headers.emplace_back("x-headers", std::string(reinterpret_cast<const char*>(data), size));
  auto headers = velquin::net::extra_headers(inv);
  if (!headers) {
    const std::string& e = headers.error();
    if (e != "x-headers 의 꼴이 틀립니다" && e != "x-headers 가 JSON 이 아닙니다") __builtin_trap();
    return 0;
  }
  for (const auto& [name, value] : *headers) (void)name.size(), (void)value.size();
  return 0;
}

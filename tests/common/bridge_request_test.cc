/*
 * Checks how a bridge request's path becomes a command key and how its body becomes a payload
 * chosen by content type.
 */
#include "ipc/bridge_request.h"

#include <gtest/gtest.h>

#include <string>

namespace velquin::ipc {
namespace {

// One leading slash is removed, so "//psc" keeps one. The rest is percent-decoded, and a broken
// escape, an encoded NUL, or bytes that are not valid UTF-8, decoded or raw, give no key at all.
TEST(BridgeRequest, CommandKeyIsPercentDecodedText) {
  struct Case {
    const char* path;
    std::optional<std::string> key;
  } cases[] = {
      {"/psc", "psc"},
      {"psc", "psc"},
      {"/plugin%3Aevent%7Clisten", "plugin:event|listen"},
      {"/%EA%B0%80", "\xEA\xB0\x80"},
      {"/", ""},
      {"//psc", "/psc"},
      {"/a%2", std::nullopt},
      {"/a%G0", std::nullopt},
      {"/a%00b", std::nullopt},
      {"/%C3", std::nullopt},
      {"/\xff", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_command_key(c.path), c.key) << c.path;
}

// Only application/json, with or without parameters, is parsed; any other type, empty included,
// keeps the body as raw bytes. Nesting past 128 levels is refused with its own error, and other
// malformed JSON gets the shorter error.
TEST(BridgeRequest, PayloadByContentType) {
  const std::string text = R"({"path":"doc:a"})";
  const pelk::Bytes body(text.begin(), text.end());

  auto json = decode_payload("application/json; charset=utf-8", body);
  ASSERT_TRUE(json) << json.error();
  EXPECT_EQ(std::get<Json>(*json)["path"], "doc:a");

  for (const char* type : {"application/octet-stream", "", "text/plain"}) {
    auto raw = decode_payload(type, body);
    ASSERT_TRUE(raw);
    EXPECT_EQ(std::get<pelk::Bytes>(*raw), body) << type;
  }

  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto refused = decode_payload("application/json", pelk::Bytes(deep.begin(), deep.end()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "the payload is not JSON: JSON nests deeper than 128 levels (at byte 128)");

  auto broken = decode_payload("application/json", pelk::Bytes{'{'});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "the payload is not JSON");
}

}  // namespace
}  // namespace velquin::ipc

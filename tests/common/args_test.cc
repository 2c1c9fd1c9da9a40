/*
 * Checks how Args reads typed values out of an invocation's payload. Each reader returns the value
 * or an error of the form "invalid args `key` for command `cmd`: reason", and the reason tells a
 * missing key from a wrong type or an out-of-range value.
 */
#include "ipc/args.h"

#include <gtest/gtest.h>

namespace velquin::ipc {
namespace {

// Builds an invocation whose payload is parsed JSON, so each test gives its arguments as a JSON
// literal.
Invocation call(std::string cmd, std::string_view payload) {
  Invocation inv;
  inv.cmd = std::move(cmd);
  inv.payload = Json::parse(payload);
  return inv;
}

// A payload that is not an object, such as an array, reads as a missing key. A key that is present
// with the wrong type, null included, is reported as a type error naming what was found.
TEST(Args, RequiredTextAndReasons) {
  struct Case {
    const char* payload;
    const char* want;  // "" for success
  } cases[] = {
      {R"({"path":"doc:a"})", ""},
      {R"({})",
       "invalid args `path` for command `fs_read`: command fs_read missing required key path"},
      {R"(["doc:a"])",
       "invalid args `path` for command `fs_read`: command fs_read missing required key path"},
      {R"({"path":null})",
       "invalid args `path` for command `fs_read`: invalid type: null, expected a string"},
      {R"({"path":5})",
       "invalid args `path` for command `fs_read`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto inv = call("fs_read", c.payload);
    auto r = Args(inv).text("path");
    if (*c.want == 0) {
      ASSERT_TRUE(r) << c.payload;
      EXPECT_EQ(*r, "doc:a");
    } else {
      ASSERT_FALSE(r) << c.payload;
      EXPECT_EQ(r.error(), c.want);
    }
  }
}

// A raw byte payload fails a keyed read even for the optional opt_text, instead of reading as an
// absent key.
TEST(Args, RawPayloadFailsKeyedArguments) {
  Invocation inv;
  inv.cmd = "kv_get";
  inv.payload = pelk::Bytes{1, 2};
  auto r = Args(inv).opt_text("name");
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error(),
      "invalid args `name` for command `kv_get`: command kv_get expected a value for key name "
      "but the IPC call used a bytes payload");
}

// u64 covers 0 through UINT64_MAX; -1 counts as an invalid value but 1.5 as an invalid type.
// opt_u32 reads null and an absent key alike as no value, refuses 4294967296 as one past its
// largest value, and refuses the string "1".
TEST(Args, UnsignedIntegers) {
  auto u64 = [](std::string_view p) {
    auto inv = call("stream_open", p);
    return Args(inv).u64("total");
  };
  EXPECT_EQ(*u64(R"({"total":0})"), 0u);
  EXPECT_EQ(*u64(R"({"total":18446744073709551615})"), UINT64_MAX);
  EXPECT_EQ(
      u64(R"({"total":-1})").error(),
      "invalid args `total` for command `stream_open`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(u64(R"({"total":1.5})").error(),
            "invalid args `total` for command `stream_open`: invalid type: floating point `1.5`, "
            "expected u64");

  auto u32 = [](std::string_view p) {
    auto inv = call("tray_rooms", p);
    return Args(inv).opt_u32("unread");
  };
  EXPECT_EQ(**u32(R"({"unread":4294967295})"), 4294967295u);
  EXPECT_FALSE(*u32(R"({"unread":null})"));
  EXPECT_FALSE(*u32(R"({})"));
  EXPECT_EQ(u32(R"({"unread":4294967296})").error(),
            "invalid args `unread` for command `tray_rooms`: invalid value: integer `4294967296`, "
            "expected u32");
  EXPECT_FALSE(u32(R"({"unread":"1"})"));
}

// Text is not turned into a boolean, not even "true".
TEST(Args, BooleanRefusesText) {
  auto inv = call("fs_write", R"({"append":"true"})");
  EXPECT_EQ(Args(inv).boolean("append").error(),
            "invalid args `append` for command `fs_write`: invalid type: string \"true\", expected "
            "a boolean");
}

// A region is either an object with offset and len or a two-element array in that order, so [5,6]
// gives len 6. Null means no region, while a wrong array length or a missing len fails.
TEST(Args, Region) {
  auto region = [](std::string_view p) {
    auto inv = call("http_put_file", p);
    return Args(inv).opt_region("region");
  };
  auto a = region(R"({"region":{"offset":3,"len":4}})");
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->offset, 3u);
  EXPECT_EQ((*a)->len, 4u);
  auto b = region(R"({"region":[5,6]})");
  ASSERT_TRUE(b && *b);
  EXPECT_EQ((*b)->len, 6u);
  EXPECT_FALSE(*region(R"({"region":null})"));
  EXPECT_FALSE(region(R"({"region":[1]})"));
  EXPECT_FALSE(region(R"({"region":[1,2,3]})"));
  EXPECT_FALSE(region(R"({"region":{"offset":1}})"));
}

}  // namespace
}  // namespace velquin::ipc

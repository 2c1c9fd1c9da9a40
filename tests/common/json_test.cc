#include "common/json.h"

#include <gtest/gtest.h>

#include <string>

namespace velquin {
namespace {

std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(JsonDepth, CountsOnlyBracketsOutsideTexts) {
  struct Case {
    std::string text;
    bool refused;
  } cases[] = {
      {nested(kMaxJsonDepth), false},
      {nested(kMaxJsonDepth + 1), true},
      {nested(kMaxJsonDepth + 1, '{', '}'), true},
      // Siblings do not add up; only open levels count.
      {"[" + nested(kMaxJsonDepth - 1) + "," + nested(kMaxJsonDepth - 1) + "]", false},
      // Brackets inside texts, escaped quotes included, are not nesting.
      {"[\"" + std::string(1000, '[') + "\"]", false},
      {"[\"\\\"" + std::string(1000, '{') + "\"]", false},
      {"[\"\\\\\"," + nested(kMaxJsonDepth) + "]", true},
      // Unbalanced closers never let the count go below zero.
      {std::string(1000, ']') + nested(kMaxJsonDepth + 1), true},
      // The attack that once overflowed the stack.
      {nested(100000), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_depth_fault(c.text).has_value(), c.refused) << c.text.substr(0, 80);
  }
}

TEST(JsonDepth, NamesTheLimitAndWhere) {
  EXPECT_EQ(json_depth_fault("{\"a\":[[[1]]]}", 3).value_or(""),
            "JSON nests deeper than 3 levels (at byte 7)");
}

TEST(ParseJson, RefusesDeepTextBeforeParsing) {
  auto deep = parse_json(nested(100000));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "JSON nests deeper than 128 levels (at byte 128)");

  auto deepest = parse_json(nested(kMaxJsonDepth));
  ASSERT_TRUE(deepest) << deepest.error();
  // Copying, printing and comparing the deepest accepted value are safe.
  Json copy = *deepest;
  EXPECT_EQ(copy.dump(), nested(kMaxJsonDepth));
  EXPECT_EQ(copy, *deepest);
}

TEST(ParseJson, ReportsSyntaxErrorsAndTrailingText) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {" {\"a\": [1, 2.5, \"x\"]} ", true},
      {"[\"a\"] x", false},
      {"", false},
      {"{\"a\":", false},
      {"[1,]", false},
  };
  for (const Case& c : cases) {
    auto r = parse_json(std::string_view(c.text));
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (!r) {
      EXPECT_EQ(r.error().rfind("[json.exception.parse_error", 0), 0u) << r.error();
    }
  }
  const std::uint8_t bytes[] = {'[', '1', ']'};
  EXPECT_EQ(parse_json(pelk::ByteView(bytes)).value_or(Json()), Json::array({1}));
}

}  // namespace
}  // namespace velquin

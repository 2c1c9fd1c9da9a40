/*
 * Checks parse_semver, compare_semver and to_string: a table of ordered pairs, parsed texts
 * printed back unchanged, and malformed texts refused.
 */
#include "common/semver.h"

#include <gtest/gtest.h>

namespace velquin {
namespace {

// Each row: a < b.
TEST(SemVer, Order) {
  const std::pair<const char*, const char*> below[] = {
      {"1.0.0", "2.0.0"},
      {"2.0.0", "2.1.0"},
      {"2.1.0", "2.1.1"},
      {"0.0.9", "0.0.10"},  // numbers, not texts
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0", "1.0.1-rc.1"},
      // The chain of the versioning rules' own example.
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta", "1.0.0-beta.2"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000"},
      // Build metadata only breaks ties: none first, then identifier by identifier.
      {"1.0.0", "1.0.0+1"},
      {"1.0.0+1", "1.0.0+2"},
      {"1.0.0+2", "1.0.0+10"},
      {"1.0.0+9", "1.0.0+a"},
      {"1.0.0+a", "1.0.0+a.1"},
      {"1.0.0+1", "1.0.0+01"},
      {"1.0.0-rc.1+zzz", "1.0.0"},
      {"18446744073709551614.0.0", "18446744073709551615.0.0"},
  };
  // Each pair is checked in both directions and against itself, so a comparison that gets either
  // sign wrong fails.
  for (const auto& [a, b] : below) {
    auto va = parse_semver(a), vb = parse_semver(b);
    ASSERT_TRUE(va && vb) << a << " " << b;
    EXPECT_TRUE(compare_semver(*va, *vb) < 0) << a << " < " << b;
    EXPECT_TRUE(compare_semver(*vb, *va) > 0) << b << " > " << a;
    EXPECT_TRUE(compare_semver(*va, *va) == 0) << a;
  }
}

TEST(SemVer, WrittenBack) {
  // Printing a parsed version gives back the exact text, including build metadata with a leading
  // zero.
  for (const char* text : {"0.0.36", "1.2.3-beta.1", "1.2.3+exp.sha.5114f85", "1.0.0-x-y.7+b.01"})
    EXPECT_EQ(to_string(*parse_semver(text)), text);
  // Refused: missing or extra parts, leading zeros in numbers, empty or underscored identifiers, a
  // v prefix, a major one past 18446744073709551615, and a leading space.
  for (const char* bad : {"1.0", "1.0.0.0", "01.0.0", "1.0.0-01", "1.0.0-", "1.0.0+", "1.0.0-a..b",
                          "1.0.0-a_b", "v1.0.0", "18446744073709551616.0.0", " 1.0.0"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

}  // namespace
}  // namespace velquin

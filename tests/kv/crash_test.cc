// kv_set replaces the entry and the index whole: after a crash at any
// moment every acknowledged value is there, and the value in flight is
// either old or new.
#include <gtest/gtest.h>

#include "files/crash.h"
#include "files/test_app.h"
#include "kv/kv.h"

namespace velquin::kv {
namespace {

TEST(CrashConsistency, SetKeepsEveryAcknowledgedValue) {
  const std::filesystem::path dir = test::make_temp_dir();
  pelk::crypto::Key32 key;
  key[3] = 42;
  const Kv kv{dir / "kv", key};
  constexpr std::size_t kSize = 16 * 1024;
  test::crash_rounds(
      20,
      [&](std::uint64_t seq) {
        // Each step rewrites one value and adds one name (so the index too).
        return kv.set("counter", test::pattern_value(seq, kSize)) &&
               kv.set("n" + std::to_string(seq), "x");
      },
      [&](std::uint64_t last) {
        auto got = kv.get("counter");
        ASSERT_TRUE(got) << got.error();
        if (last == 0 && !*got) return;
        ASSERT_TRUE(*got);
        EXPECT_TRUE(**got == test::pattern_value(last, kSize) ||
                    **got == test::pattern_value(last + 1, kSize))
            << (*got)->substr(0, 16);
        auto names = kv.names("n");
        ASSERT_TRUE(names) << names.error();
        for (std::uint64_t i = 1; i <= last; ++i) {
          const std::string n = "n" + std::to_string(i);
          EXPECT_TRUE(std::binary_search(names->begin(), names->end(), n)) << n;
          auto v = kv.get(n);
          EXPECT_TRUE(v && *v && **v == "x") << n;
        }
      });
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace velquin::kv

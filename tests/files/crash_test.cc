// fs_write without append replaces the file whole: a crash at any moment
// leaves the old or the new content, and a write that returned stays.
#include <gtest/gtest.h>

#include "files/crash.h"
#include "files/roots.h"
#include "files/test_app.h"

namespace velquin::files {
namespace {

namespace fs = std::filesystem;
TEST(CrashConsistency, WholeFileWriteIsNeverTorn) {
  const fs::path dir = test::make_temp_dir();
  Roots r{dir / "doc", dir / "cache"};
  constexpr std::size_t kSize = 256 * 1024;
  test::crash_rounds(
      20,
      [&](std::uint64_t seq) {
        const std::string v = test::pattern_value(seq, kSize);
        return static_cast<bool>(r.write("doc:state/value.bin", pelk::as_bytes(v), false));
      },
      [&](std::uint64_t last) {
        auto got = r.read("doc:state/value.bin");
        if (last == 0 && !got) return;  // nothing acknowledged yet
        ASSERT_TRUE(got) << got.error();
        const std::string text(got->begin(), got->end());
        const bool ok = text == test::pattern_value(last, kSize) ||
                        text == test::pattern_value(last + 1, kSize);
        EXPECT_TRUE(ok) << "size " << text.size() << ", head " << text.substr(0, 16);
      });
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace velquin::files

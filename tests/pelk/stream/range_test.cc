// Ranged decryption: the bytes of any window, only the chunks it needs, and
// a file that is still growing.
#include <limits>

#include "pelk/stream/stream_fixture.h"

namespace pelk::stream {
namespace {

constexpr std::uint64_t kChunk = 65536;
constexpr std::uint64_t kSealedChunk = kChunk + 16;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

class RangeTest : public StreamFixture {
 protected:
  void SetUp() override {
    StreamFixture::SetUp();
    plain = pattern(3 * kChunk + 100, 11);
    sealed = seal(plain);
  }

  Bytes slice(std::uint64_t from, std::uint64_t to) const {
    return Bytes(plain.begin() + static_cast<std::ptrdiff_t>(from),
                 plain.begin() + static_cast<std::ptrdiff_t>(to));
  }

  Bytes plain;
  Bytes sealed;
};

TEST_F(RangeTest, Windows) {
  const std::uint64_t n = plain.size();
  struct Case {
    std::uint64_t offset, length, from, to;
  } cases[] = {
      {0, 0, 0, 0},
      {0, 1, 0, 1},
      {kChunk - 1, 2, kChunk - 1, kChunk + 1},
      {kChunk, kChunk, kChunk, 2 * kChunk},
      {100, 200000, 100, n},
      {n - 1, 10, n - 1, n},
      {3 * kChunk, 100, 3 * kChunk, n},  // ends at the end: the flagged last chunk
      {n, 5, n, n},
      {n + 100, 5, n, n},
      {5, kMax, 5, n},  // offset + length saturates
      {kMax, kMax, n, n},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
    auto r = decrypt_file_range(key, at("sealed"), sealed.size(), c.offset, c.length);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(Bytes(r->begin(), r->end()), slice(c.from, c.to));
  }
}

TEST_F(RangeTest, EmptyFileHasOnlyEmptyRanges) {
  const Bytes empty_sealed = seal(Bytes{}, "empty");
  ASSERT_EQ(empty_sealed.size(), 48u);
  EXPECT_EQ(plain_len_of(48, 16).value(), 0u);
  for (auto [offset, length] :
       {std::pair<std::uint64_t, std::uint64_t>{0, 0}, {0, 10}, {5, kMax}}) {
    auto r = decrypt_file_range(key, at("empty"), 48, offset, length);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
  }
  auto n = decrypt_file(key, at("empty"), at("empty.out"));
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_TRUE(fs::exists(at("empty.out")));
  EXPECT_EQ(fs::file_size(at("empty.out")), 0u);
}

// Chunks outside the window are never read: damage there goes unnoticed,
// damage inside is caught; an empty window reads no chunk at all.
TEST_F(RangeTest, ReadsOnlyCoveringChunks) {
  Bytes damaged = sealed;
  damaged[32 + 5] ^= 1;  // chunk 0
  write(at("damaged"), damaged);
  auto outside = decrypt_file_range(key, at("damaged"), damaged.size(), kChunk + 10, kChunk);
  ASSERT_TRUE(outside);
  EXPECT_EQ(Bytes(outside->begin(), outside->end()), slice(kChunk + 10, 2 * kChunk + 10));
  auto inside = decrypt_file_range(key, at("damaged"), damaged.size(), kChunk - 1, 2);
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error(), 21u);
  auto beyond = decrypt_file_range(key, at("damaged"), damaged.size(), plain.size(), 2);
  ASSERT_TRUE(beyond);
  EXPECT_TRUE(beyond->empty());
}

TEST_F(RangeTest, DeclaredTotal) {
  // A total smaller than the file on disk, or one no sealed file can have.
  struct Case {
    std::uint64_t total;
    CoreErrorCode code;
  } cases[] = {
      {sealed.size() - 1, 20},
      {32 + kSealedChunk + 5, 20},
      {31, 20},
  };
  for (const Case& c : cases) {
    auto r = decrypt_file_range(key, at("sealed"), c.total, 0, 10);
    ASSERT_FALSE(r) << c.total;
    EXPECT_EQ(r.error(), c.code) << c.total;
  }
}

// A file that is still being written: 37 until the window's chunks are on
// disk, then exactly the bytes the finished file gives.
TEST_F(RangeTest, GrowingFile) {
  const std::uint64_t total = sealed.size();
  const std::uint64_t offset = kChunk + 50, length = kChunk;  // chunks 1 and 2
  const std::uint64_t needed = 32 + 3 * kSealedChunk;
  const Bytes want = slice(offset, offset + length);
  const Bytes tail_want = slice(3 * kChunk, plain.size());
  for (std::uint64_t size :
       {std::uint64_t{0}, std::uint64_t{20}, std::uint64_t{32}, 32 + kSealedChunk,
        32 + 2 * kSealedChunk + 100, needed - 1, needed, total - 1, total}) {
    SCOPED_TRACE(size);
    write(at("growing"), ByteView(sealed.data(), static_cast<std::size_t>(size)));
    auto r = decrypt_file_range(key, at("growing"), total, offset, length);
    if (size < needed) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), 37u);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(Bytes(r->begin(), r->end()), want);
    }
    // The last chunk is fixed by the declared total, never by the size.
    auto tail = decrypt_file_range(key, at("growing"), total, 3 * kChunk, kMax);
    if (size < total) {
      ASSERT_FALSE(tail);
      EXPECT_EQ(tail.error(), 37u);
    } else {
      ASSERT_TRUE(tail);
      EXPECT_EQ(Bytes(tail->begin(), tail->end()), tail_want);
    }
  }
}

// Windows over many chunks are read with one call and opened by several
// workers: the bytes are the same, and so is the failure a reader going
// chunk by chunk would meet first.
TEST_F(RangeTest, WideWindows) {
  const Bytes big = pattern(40 * kChunk + 333, 12);
  const Bytes good = seal(big, "big");
  const std::uint64_t total = good.size();
  constexpr std::uint64_t kWindow = 2 << 20;
  auto want = [&](std::uint64_t from, std::uint64_t to) {
    to = std::min<std::uint64_t>(to, big.size());
    return Bytes(big.begin() + static_cast<std::ptrdiff_t>(from),
                 big.begin() + static_cast<std::ptrdiff_t>(to));
  };
  for (std::uint64_t offset :
       {std::uint64_t{0}, std::uint64_t{12345}, 6 * kChunk, big.size() - kWindow, big.size() - 1}) {
    SCOPED_TRACE(offset);
    auto r = decrypt_file_range(key, at("big"), total, offset, kWindow);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(Bytes(r->begin(), r->end()), want(offset, offset + kWindow));
  }
  auto all = decrypt_file_range(key, at("big"), total, 0, kMax);
  ASSERT_TRUE(all);
  EXPECT_EQ(Bytes(all->begin(), all->end()), big);

  auto damaged = [&](std::size_t chunk) {
    Bytes b = good;
    b[32 + chunk * kSealedChunk + 3] ^= 0x40;
    return b;
  };
  struct Case {
    const char* name;
    Bytes file;  // may be shorter than total: still arriving
    CoreErrorCode code;
  } cases[] = {
      {"chunk 17 damaged", damaged(17), 21},
      {"chunk 34 damaged", damaged(34), 21},
      {"chunks 30 on not yet there", Bytes(good.begin(), good.begin() + 32 + 30 * kSealedChunk),
       37},
      {"chunk 10 damaged, chunks 30 on not yet there",
       [&] {
         Bytes b = damaged(10);
         b.resize(32 + 30 * kSealedChunk + 100);
         return b;
       }(),
       21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(at("bad"), c.file);
    auto r = decrypt_file_range(key, at("bad"), total, 5 * kChunk + 5, 30 * kChunk);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.code);
  }
}

}  // namespace
}  // namespace pelk::stream

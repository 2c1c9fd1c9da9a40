// The sealed-file format and whole-file encryption and decryption.
#include <sodium.h>

#include <limits>
#include <optional>

#include "pelk/core/core.h"
#include "pelk/fault.h"
#include "pelk/stream/stream_fixture.h"

namespace pelk::stream {
namespace {

// Chunks hold 2^16 plaintext bytes, the exponent 16 that the header carries in byte 5; each sealed
// chunk adds the 16-byte XChaCha20-Poly1305 tag.
constexpr std::uint64_t kChunk = 65536;
constexpr std::uint64_t kSealedChunk = kChunk + 16;

// open_chunk_by_hand opens chunk i of a sealed file with a nonce and
// associated data built here, independently of the code under test.
std::optional<Bytes> open_chunk_by_hand(const Bytes& sealed, const crypto::Key32& k,
                                        std::uint64_t i, std::size_t offset, std::size_t len,
                                        bool last) {
  // The nonce starts as the 24 header bytes at offsets 8..31. The chunk index is then XORed
  // big-endian into its last 8 bytes, so chunk 1 flips only bit 0 of nonce[23].
  std::uint8_t nonce[24];
  std::copy(sealed.begin() + 8, sealed.begin() + 32, nonce);
  for (int b = 0; b < 8; ++b) nonce[16 + b] ^= static_cast<std::uint8_t>(i >> (56 - 8 * b));
  // The associated data is the whole 32-byte header plus one flag byte. Changing any header byte,
  // or giving the wrong last-chunk flag, makes authentication fail.
  Bytes ad(sealed.begin(), sealed.begin() + 32);
  ad.push_back(last ? 1 : 0);
  // len includes the tag, so len must be at least 16; the plaintext is 16 bytes shorter.
  Bytes out(len - 16);
  unsigned long long n = 0;
  // A nonzero return means the tag did not verify, reported here as nullopt.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &n, nullptr, sealed.data() + offset,
                                                 len, ad.data(), ad.size(), nonce, k.data()) != 0) {
    return std::nullopt;
  }
  return out;
}

// Rules shown by the table: a 32-byte header, then full chunks of 2^e + 16 bytes, and a final
// chunk of 16 to 2^e + 16 bytes. Worked case: 32 + 3c + 116 gives 3 full chunks plus 100 plaintext
// bytes, 3 * 65536 + 100. A remainder of 1..16 bytes after a full chunk is rejected, so an empty
// final chunk exists only in an empty file (48 bytes). Exponents outside 10..24 fail.
TEST(PlainLenOf, Table) {
  const std::uint64_t c = kSealedChunk;
  struct Case {
    std::uint64_t sealed;
    std::uint8_t e;
    std::optional<std::uint64_t> plain;  // none: code 20
  } cases[] = {
      {0, 16, std::nullopt},
      {31, 16, std::nullopt},
      {32, 16, std::nullopt},
      {33, 16, std::nullopt},
      {47, 16, std::nullopt},
      {48, 16, 0},
      {49, 16, 1},
      {32 + c - 1, 16, kChunk - 1},
      {32 + c, 16, kChunk},
      {32 + c + 1, 16, std::nullopt},
      {32 + c + 16, 16, std::nullopt},
      {32 + c + 17, 16, kChunk + 1},
      {32 + 3 * c, 16, 3 * kChunk},
      {32 + 3 * c + 116, 16, 3 * kChunk + 100},
      {32 + 1024 + 16, 10, 1024},
      {32 + 1040 + 17, 10, 1025},
      {32 + (1u << 24) + 16, 24, 1u << 24},
      {48, 9, std::nullopt},
      {48, 25, std::nullopt},
      {32 + c, 0, std::nullopt},
      {std::numeric_limits<std::uint64_t>::max(), 25, std::nullopt},
  };
  // Each row either yields its plaintext length or fails with code 20.
  for (const Case& k : cases) {
    auto r = plain_len_of(k.sealed, k.e);
    if (k.plain) {
      ASSERT_TRUE(r) << k.sealed << " e=" << int(k.e);
      EXPECT_EQ(*r, *k.plain) << k.sealed;
    } else {
      ASSERT_FALSE(r) << k.sealed << " e=" << int(k.e);
      EXPECT_EQ(r.error(), 20u);
    }
  }
}

// For exponents 10, 16 and 24, plain_len_of must undo sealed_len_of at zero, at sizes on and next
// to a chunk boundary, and at one large length.
TEST(PlainLenOf, InvertsSealedLength) {
  for (std::uint8_t e : {10, 16, 24}) {
    const std::uint64_t size = std::uint64_t{1} << e;
    for (std::uint64_t n : {std::uint64_t{0}, std::uint64_t{1}, size - 1, size, size + 1, 5 * size,
                            5 * size + 7, std::uint64_t{1} << 40}) {
      auto r = plain_len_of(sealed_len_of(n, e), e);
      ASSERT_TRUE(r) << n;
      EXPECT_EQ(*r, n);
    }
  }
}

// ".part" is appended to the last path component, with a trailing "/" or "/." dropped. "/", "."
// and ".." get a ".part" entry inside them instead.
TEST(TempPath, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"movie.mp4", "movie.mp4.part"},
      {"/a/b/movie.mp4", "/a/b/movie.mp4.part"},
      {"a/b/", "a/b.part"},
      {"/", "/.part"},
      {"..", "../.part"},
      {"a/..", "a/../.part"},
      {".", "./.part"},
      {"a/.", "a.part"},
  };
  for (auto [dest, temp] : cases) EXPECT_EQ(temp_path_for(dest).native(), temp) << dest;
}

class SealedFileTest : public StreamFixture {};

// Header layout: "PELS", version 1, exponent 16, two zero bytes, then the 24-byte nonce base taken
// from the random source.
TEST_F(SealedFileTest, HeaderAndNonceBase) {
  write(at("in"), pattern(10));
  Bytes base(24);
  for (std::size_t i = 0; i < base.size(); ++i) base[i] = static_cast<std::uint8_t>(0xa0 + i);
  FixedRandom rng(base);
  auto n = encrypt_file(key, rng, at("in"), at("out"));
  ASSERT_TRUE(n);
  EXPECT_EQ(rng.consumed(), 24u);  // the nonce base is the only draw
  const Bytes sealed = read(at("out"));
  // These 8 fixed bytes precede the nonce base; check_header is expected to return the exponent
  // from byte 5.
  const Bytes head = {'P', 'E', 'L', 'S', 1, 16, 0, 0};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), sealed.begin()));
  EXPECT_TRUE(std::equal(base.begin(), base.end(), sealed.begin() + 8));
  auto header = check_header(FixedView<32>(sealed.data(), 32));
  ASSERT_TRUE(header);
  EXPECT_EQ(*header, 16);
}

// Chunk layout: sizes around the chunk boundary, each chunk opened by hand
// with its index in the nonce and its last-chunk flag.
TEST_F(SealedFileTest, ChunkLayoutAndRoundTrip) {
  // Sealed size is 32 + plain + 16 per chunk. For example kChunk + 1 gives 32 + (65536 + 16) + (1
  // + 16) = 65601, and an empty input still has one tag-only chunk: 48.
  struct Case {
    std::uint64_t plain;
    std::uint64_t sealed;
    std::vector<std::uint64_t> chunk_plain;  // plaintext bytes per chunk
  } cases[] = {
      {0, 48, {0}},
      {1, 49, {1}},
      {kChunk - 1, 32 + kChunk + 15, {kChunk - 1}},
      {kChunk, 65584, {kChunk}},
      {kChunk + 1, 65601, {kChunk, 1}},
      {2 * kChunk, 32 + 2 * kSealedChunk, {kChunk, kChunk}},
      {3 * kChunk + 100, 32 + 3 * kSealedChunk + 116, {kChunk, kChunk, kChunk, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    const Bytes plain = pattern(static_cast<std::size_t>(c.plain), 7);
    // seal writes the result to the file "sealed", which decrypt_file reads below.
    const Bytes sealed = seal(plain);
    ASSERT_EQ(sealed.size(), c.sealed);
    ASSERT_EQ(plain_len_of(sealed.size(), 16).value(), c.plain);
    std::size_t off = 32;
    Bytes joined;
    for (std::size_t i = 0; i < c.chunk_plain.size(); ++i) {
      // Only the final chunk carries flag 1.
      const bool last = i + 1 == c.chunk_plain.size();
      const std::size_t len = static_cast<std::size_t>(c.chunk_plain[i]) + 16;
      auto opened = open_chunk_by_hand(sealed, key, i, off, len, last);
      ASSERT_TRUE(opened) << "chunk " << i;
      // The other flag never opens it.
      EXPECT_FALSE(open_chunk_by_hand(sealed, key, i, off, len, !last)) << "chunk " << i;
      append(joined, *opened);
      off += len;
    }
    // The chunks must cover the file exactly, with no bytes after the last one.
    EXPECT_EQ(off, sealed.size());
    EXPECT_EQ(joined, plain);

    auto n = decrypt_file(key, at("sealed"), at("plain.out"));
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, c.plain);
    EXPECT_EQ(read(at("plain.out")), plain);
    // A successful decryption leaves no ".part" behind.
    EXPECT_FALSE(has_part_files());
  }
}

// The destination exists beforehand, and the second call reads and writes the same path.
TEST_F(SealedFileTest, ReplacesExistingDestination) {
  write(at("dest"), pattern(5000, 3));
  const Bytes plain = pattern(70000, 4);
  write(at("in"), plain);
  OsRandom rng;
  ASSERT_TRUE(encrypt_file(key, rng, at("in"), at("dest")));
  ASSERT_TRUE(decrypt_file(key, at("dest"), at("dest")));  // in place too
  EXPECT_EQ(read(at("dest")), plain);
  // Only "dest" and "in" may remain, so no temporary file survives either call.
  EXPECT_EQ(names(), (std::vector<std::string>{"dest", "in"}));
}

TEST_F(SealedFileTest, OtherKeyLeavesDestinationAndNoPart) {
  seal(pattern(100000));
  const Bytes old = pattern(33, 9);
  write(at("dest"), old);
  // The same bytes opened under another key fail authentication (21), and the existing destination
  // must stay as it was.
  auto r = decrypt_file(key_of(0x41), at("sealed"), at("dest"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), 21u);
  EXPECT_EQ(read(at("dest")), old);
  EXPECT_FALSE(has_part_files());
}

// Damage to a sealed file of four chunks (the last one short), checked by
// whole decryption (over an existing destination) and by a ranged read of
// everything with the damaged file's own length as the total.
TEST_F(SealedFileTest, DamageTable) {
  // plain is four chunks, the last holding 100 bytes.
  const Bytes plain = pattern(3 * kChunk + 100, 5);
  const Bytes good = seal(plain);
  const std::size_t c = kSealedChunk;
  // cut keeps the first n bytes, flip XORs one byte, set overwrites one byte, and plus appends
  // bytes.
  auto cut = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + n); };
  auto flip = [&](std::size_t at, std::uint8_t mask) {
    Bytes b = good;
    b[at] ^= mask;
    return b;
  };
  auto set = [&](std::size_t at, std::uint8_t v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  auto swapped = [&] {
    Bytes b = good;
    // Swapping chunks 0 and 1 keeps every length valid, but each chunk then meets the other
    // index's nonce.
    std::swap_ranges(b.begin() + 32, b.begin() + 32 + c, b.begin() + 32 + c);
    return b;
  }();
  auto plus = [&](ByteView extra) {
    Bytes b = good;
    append(b, extra);
    return b;
  };
  // A copy of middle chunk 1 is appended in one case, so the short chunk is no longer last.
  const Bytes chunk1(good.begin() + 32 + c, good.begin() + 32 + 2 * c);

  struct Case {
    std::string name;
    Bytes file;
    CoreErrorCode whole;
    CoreErrorCode range;
  };
  // whole is decrypt_file's code and range is decrypt_file_range's. Where they differ, a ranged
  // read that cannot get the header reports 37 (not yet on disk). A 16-byte remainder fails
  // plain_len_of's rule (20) for the ranged read, but whole decryption reports 21.
  std::vector<Case> cases = {
      {"empty file", {}, 20, 37},
      {"inside header", cut(20), 20, 37},
      {"bare header", cut(32), 20, 20},
      {"header and 15 bytes", cut(47), 20, 20},
      {"cut at chunk boundary", cut(32 + 2 * c), 21, 21},
      {"cut inside a chunk", cut(32 + 2 * c + 1000), 21, 21},
      {"10 bytes of a chunk left", cut(32 + 2 * c + 10), 20, 20},
      {"16 bytes of a chunk left", cut(32 + 2 * c + 16), 21, 20},
      {"last byte missing", cut(good.size() - 1), 21, 21},
      {"chunks 0 and 1 swapped", swapped, 21, 21},
      {"one byte appended", plus(Bytes{0}), 21, 21},
      {"a chunk appended", plus(chunk1), 21, 21},
      {"ciphertext bit", flip(32 + 2 * c + 7, 0x10), 21, 21},
      {"last tag bit", flip(good.size() - 1, 0x80), 21, 21},
      {"version 2", set(4, 2), 20, 20},
      {"exponent 9", set(5, 9), 20, 20},
      {"exponent 25", set(5, 25), 20, 20},
      {"exponent 17", set(5, 17), 21, 21},
      {"byte 6", set(6, 1), 20, 20},
      {"byte 7", set(7, 0x80), 20, 20},
  };
  // Bytes 0..3 are the magic: a flipped bit is a format error (20).
  for (std::size_t i = 0; i < 4; ++i) {
    cases.push_back({"magic byte " + std::to_string(i), flip(i, 0x20), 20, 20});
  }
  // Bytes 8..31 are the nonce base, read into every nonce and into the associated data, so a flip
  // fails authentication (21), not the format check.
  for (std::size_t i = 8; i < 32; ++i) {
    cases.push_back({"nonce byte " + std::to_string(i), flip(i, 1), 21, 21});
  }

  const Bytes old = pattern(77, 2);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    write(at("bad"), k.file);
    write(at("dest"), old);
    auto whole = decrypt_file(key, at("bad"), at("dest"));
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error(), k.whole);
    // A failed decryption must leave the existing destination's bytes as they were.
    EXPECT_EQ(read(at("dest")), old);
    EXPECT_FALSE(has_part_files());

    auto range = decrypt_file_range(key, at("bad"), k.file.size(), 0,
                                    std::numeric_limits<std::uint64_t>::max());
    ASSERT_FALSE(range);
    EXPECT_EQ(range.error(), k.range);
  }
}

// A file of whole chunks with a copy of its last chunk appended: the true
// last chunk is then read as a middle one (flag 0) and fails.
TEST_F(SealedFileTest, ExtensionAfterWholeChunks) {
  // Two full chunks; the file size still passes plain_len_of with the copy added.
  const Bytes good = seal(pattern(2 * kChunk));
  Bytes longer = good;
  longer.insert(longer.end(), good.end() - kSealedChunk, good.end());
  write(at("bad"), longer);
  auto whole = decrypt_file(key, at("bad"), at("dest"));
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error(), 21u);
  // Only chunk 1 covers this window, and it is now read as a middle chunk, so the ranged read
  // meets the flag mismatch too.
  auto range = decrypt_file_range(key, at("bad"), longer.size(), kChunk, 10);
  ASSERT_FALSE(range);
  EXPECT_EQ(range.error(), 21u);
  EXPECT_FALSE(fs::exists(at("dest")));
}

TEST_F(SealedFileTest, FileErrors) {
  write(at("in"), pattern(1000));
  seal(pattern(1000));
  // The embedded NUL is meant to make the path unusable at the system level.
  const std::string nul_path = (dir / "a").string() + std::string(1, '\0') + "b";
  struct Case {
    const char* name;
    fs::path source;
    fs::path dest;
  } cases[] = {
      {"missing destination folder", at("in"), at("nowhere") / "out"},
      {"missing source", at("missing"), at("out")},
      {"source is a folder", dir, at("out")},
      {"NUL in destination", at("in"), nul_path},
      {"NUL in source", nul_path, at("out")},
      {"destination is a folder", at("in"), dir},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixedRandom rng(Bytes(24, 1));
    auto e = encrypt_file(key, rng, c.source, c.dest);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), 19u);
    // When the source is the plain input, decryption reads the valid sealed file instead, so the
    // destination path is what fails.
    auto d = decrypt_file(key, c.source == at("in") ? at("sealed") : c.source, c.dest);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), 19u);
    EXPECT_FALSE(has_part_files());
    // None of the failures may leave an "out" file.
    EXPECT_FALSE(fs::exists(at("out")));
  }
  // Nothing is drawn when the ".part" cannot be created.
  FixedRandom rng(Bytes(24, 1));
  ASSERT_FALSE(encrypt_file(key, rng, at("in"), at("nowhere") / "out"));
  EXPECT_EQ(rng.consumed(), 0u);
  // A missing file is a file error (19), not the 37 given for a file still arriving.
  auto r = decrypt_file_range(key, at("missing"), 48, 0, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), 19u);
}

// An input that is the destination's ".part" (by name or through a link)
// would be truncated before it is read: refused, the input untouched.
TEST_F(SealedFileTest, InputThatIsThePartFileIsRefused) {
  const Bytes plain = pattern(3000);
  write(at("x.part"), plain);
  // y.part is a symbolic link and z.part a hard link to the same input, so each of x, y and z
  // names the input as its own ".part".
  fs::create_symlink(at("x.part"), at("y.part"));
  fs::create_hard_link(at("x.part"), at("z.part"));
  for (const char* dest : {"x", "y", "z"}) {
    SCOPED_TRACE(dest);
    FixedRandom rng(Bytes(24, 1));
    auto e = encrypt_file(key, rng, at("x.part"), at(dest));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), 19u);
    // The refusal comes before the nonce base is drawn.
    EXPECT_EQ(rng.consumed(), 0u);
    auto d = decrypt_file(key, at("x.part"), at(dest));
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), 19u);
    EXPECT_EQ(read(at("x.part")), plain);
  }
}

// Through a folder handle a link is never followed: not at the input's
// name, not at the output's name, not at its ".part". Whatever lies beyond
// the links stays as it was.
TEST_F(SealedFileTest, FileAtFollowsNoLink) {
  const Bytes plain = pattern(3000), beyond = pattern(10, 9);
  fs::create_directories(at("elsewhere"));
  write(at("elsewhere/secret"), beyond);
  write(at("in"), plain);
  fs::create_symlink(at("elsewhere/secret"), at("link-in"));
  // out.part is a link, so writing "out" must not go through it.
  fs::create_symlink(at("elsewhere/secret"), at("out.part"));
  struct Case {
    const char* name;
    const char* source;
    const char* dest;
  } cases[] = {
      {"link as input", "link-in", "fresh"},
      {"link as .part", "in", "out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixedRandom rng(Bytes(24, 1));
    // These calls take folder-relative FileAt values rather than plain paths.
    auto e = encrypt_file(key, rng, FileAt::of_path(at(c.source)), FileAt::of_path(at(c.dest)));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), 19u);
    EXPECT_EQ(read(at("elsewhere/secret")), beyond);
    EXPECT_FALSE(fs::exists(at("fresh")));
  }
  // A link at the destination's name is replaced, never written through.
  fs::remove(at("out.part"));
  // Now the destination name itself is a link to the file outside.
  fs::create_symlink(at("elsewhere/secret"), at("out"));
  FixedRandom rng(Bytes(24, 1));
  auto sealed = encrypt_file(key, rng, FileAt::of_path(at("in")), FileAt::of_path(at("out")));
  ASSERT_TRUE(sealed);
  EXPECT_FALSE(fs::is_symlink(at("out")));
  EXPECT_EQ(read(at("elsewhere/secret")), beyond);
  auto opened = decrypt_file(key, FileAt::of_path(at("out")), FileAt::of_path(at("back")));
  ASSERT_TRUE(opened);
  EXPECT_EQ(read(at("back")), plain);
  // An unreachable folder fails like any other file error.
  EXPECT_EQ(decrypt_file(key, FileAt(), FileAt::of_path(at("back2"))).error(), 19u);
}

TEST_F(SealedFileTest, RandomFailureRemovesPart) {
  write(at("in"), pattern(1000));
  const Bytes old = pattern(10, 8);
  write(at("dest"), old);
  // An empty FixedRandom cannot supply the 24-byte nonce base, and encrypt_file throws Fault. The
  // destination must still hold its old bytes and the ".part" must be gone.
  FixedRandom empty(Bytes{});
  EXPECT_THROW((void)encrypt_file(key, empty, at("in"), at("dest")), Fault);
  EXPECT_EQ(read(at("dest")), old);
  EXPECT_FALSE(has_part_files());
}

// Through the Core: the handle is looked up first and nothing is touched
// when it names no key.
TEST_F(SealedFileTest, CoreOperations) {
  core::Core core;
  const Bytes plain = pattern(150000, 6);
  write(at("in"), plain);
  // No key has been created, so this 32-character handle names none, and each call fails with 4.
  const std::string unknown(32, 'a');
  auto e = core.encrypt_file(unknown, at("in"), at("out"));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), 4u);
  auto d = core.decrypt_file(unknown, at("in"), at("out"));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), 4u);
  auto r = core.decrypt_file_range(unknown, at("in"), 0, 0, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), 4u);
  // "in" is the only name left, so failing Core calls create no file.
  EXPECT_EQ(names(), std::vector<std::string>{"in"});

  const core::ContentKeyHandle h = core.create_content_key();
  auto sealed_len = core.encrypt_file(h, at("in"), at("sealed"));
  ASSERT_TRUE(sealed_len);
  // The Core's returned length equals the sealed size for exponent 16.
  EXPECT_EQ(*sealed_len, sealed_len_of(plain.size(), 16));
  auto plain_len = core.decrypt_file(h, at("sealed"), at("back"));
  ASSERT_TRUE(plain_len);
  EXPECT_EQ(*plain_len, plain.size());
  EXPECT_EQ(read(at("back")), plain);
  // Bytes 65530..65549 cross the boundary at 65536, so the window spans chunks 0 and 1.
  auto part = core.decrypt_file_range(h, at("sealed"), *sealed_len, 65530, 20);
  ASSERT_TRUE(part);
  EXPECT_TRUE(std::equal(part->begin(), part->end(), plain.begin() + 65530, plain.begin() + 65550));
  // A freshly created key differs from h, so opening fails authentication (21).
  auto other = core.decrypt_file(core.create_content_key(), at("sealed"), at("back"));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), 21u);
}

}  // namespace
}  // namespace pelk::stream

// Whole-file operations whose writes fail part-way (a file-size limit in a
// child process), and whole decryption of chunk sizes other than the one
// written. The chunks are written on a second thread while the next one is
// read and opened, so a failed write must still be the failure reported
// when the chunk after it is damaged: it comes first in the file's order.
#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <functional>

#include "pelk/stream/stream_fixture.h"

namespace pelk::stream {
namespace {

constexpr std::size_t kChunk = 65536;
constexpr std::size_t kSealedChunk = kChunk + 16;

class WriteFailureTest : public StreamFixture {
 protected:
  // in_child runs op in a child process whose files may not grow beyond
  // limit bytes, and returns the code op returned (0 on success).
  static int in_child(rlim_t limit, const std::function<CoreResult<std::uint64_t>()>& op) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
      const rlimit lim{limit, limit};
      if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(100);
      auto r = op();
      ::_exit(r ? 0 : static_cast<int>(r.error()));
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
};

TEST_F(WriteFailureTest, FailedWriteIsReportedAndCleanedUp) {
  const Bytes plain = pattern(20 * kChunk + 5, 31);
  const Bytes good = seal(plain);
  // Chunk 6 damaged: whole decryption would fail there, after the write of
  // chunk 5 that the limit refuses.
  Bytes damaged = good;
  damaged[32 + 6 * kSealedChunk + 100] ^= 1;
  write(at("damaged"), damaged);
  write(at("source"), plain);
  const Bytes old = pattern(50, 32);

  struct Case {
    const char* name;
    rlim_t limit;
    std::function<CoreResult<std::uint64_t>()> op;
  } cases[] = {
      {"encrypt, limit inside chunk 3", 32 + 3 * kSealedChunk + 1000,
       [&] {
         OsRandom rng;
         return encrypt_file(key, rng, at("source"), at("dest"));
       }},
      {"encrypt, limit inside the header", 10,
       [&] {
         OsRandom rng;
         return encrypt_file(key, rng, at("source"), at("dest"));
       }},
      {"decrypt, limit inside chunk 2", 2 * kChunk + 7,
       [&] { return decrypt_file(key, at("sealed"), at("dest")); }},
      {"decrypt, limit inside the last chunk", 20 * kChunk + 2,
       [&] { return decrypt_file(key, at("sealed"), at("dest")); }},
      {"decrypt, write of chunk 5 fails before damaged chunk 6 opens", 5 * kChunk + 1,
       [&] { return decrypt_file(key, at("damaged"), at("dest")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(at("dest"), old);
    EXPECT_EQ(in_child(c.limit, c.op), 19);
    EXPECT_EQ(read(at("dest")), old);
    EXPECT_FALSE(has_part_files());
  }
  // Without the limit the damaged chunk itself is the failure.
  auto r = decrypt_file(key, at("damaged"), at("dest"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), 21u);
  EXPECT_EQ(in_child(RLIM_INFINITY, [&] { return decrypt_file(key, at("sealed"), at("dest")); }),
            0);
  EXPECT_EQ(read(at("dest")), plain);
}

// seal_by_hand builds a sealed file with chunk-size exponent e, independently
// of the code under test.
Bytes seal_by_hand(const crypto::Key32& k, const Bytes& plain, std::uint8_t e) {
  Bytes out = {'P', 'E', 'L', 'S', 1, e, 0, 0};
  for (std::uint8_t i = 0; i < 24; ++i) out.push_back(static_cast<std::uint8_t>(0x31 * i + 7));
  const Bytes header(out.begin(), out.end());
  const std::size_t size = std::size_t{1} << e;
  const std::size_t chunks = plain.empty() ? 1 : (plain.size() + size - 1) / size;
  for (std::size_t i = 0; i < chunks; ++i) {
    std::uint8_t nonce[24];
    std::copy(header.begin() + 8, header.end(), nonce);
    for (int b = 0; b < 8; ++b) nonce[16 + b] ^= static_cast<std::uint8_t>(i >> (56 - 8 * b));
    Bytes ad = header;
    ad.push_back(i + 1 == chunks ? 1 : 0);
    const std::size_t from = i * size;
    const std::size_t len = std::min(size, plain.size() - from);
    Bytes sealed(len + 16);
    unsigned long long n = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &n, plain.data() + from, len,
                                               ad.data(), ad.size(), nullptr, nonce, k.data());
    out.insert(out.end(), sealed.begin(), sealed.end());
  }
  return out;
}

TEST_F(WriteFailureTest, DecryptsOtherChunkSizes) {
  struct Case {
    std::uint8_t e;
    std::size_t plain;
  } cases[] = {
      {10, 0},
      {10, 1},
      {10, 1024},
      {10, 1025},
      {10, 3 * 1024},
      {10, 3 * 1024 + 17},
      {12, 5 * 4096 + 4095},
      {17, 2 * 131072 + 1},
      {20, (1 << 20) + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "e=" << int{c.e} << " plain=" << c.plain);
    const Bytes plain = pattern(c.plain, c.e);
    write(at("sealed"), seal_by_hand(key, plain, c.e));
    auto n = decrypt_file(key, at("sealed"), at("out"));
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, c.plain);
    EXPECT_EQ(read(at("out")), plain);
  }
}

}  // namespace
}  // namespace pelk::stream

// The whole-file operations share the chunks that more data follows among
// workers, one per processor, and do the rest in file order. Checked here:
// writes that fail part-way (a file-size limit in a child process), where a
// failed write must still be the failure reported when a chunk after it is
// damaged, since it comes first in the file's order, whichever worker met
// it first; a process held to one processor, which must answer exactly as
// one with many; and whole decryption of chunk sizes other than the one
// written.
#include <sched.h>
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

class PipeTest : public StreamFixture {
 protected:
  // in_child runs op in a child process whose files may not grow beyond
  // limit bytes, held to one processor when one_cpu, and returns the code op
  // returned (0 on success).
  static int in_child(rlim_t limit, const std::function<CoreResult<std::uint64_t>()>& op,
                      bool one_cpu = false) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (one_cpu) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(static_cast<unsigned>(std::max(::sched_getcpu(), 0)), &set);
        if (::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(101);
      }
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

TEST_F(PipeTest, FailedWriteIsReportedAndCleanedUp) {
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

// On one processor the caller soon does the I/O itself, taking over the
// chunks the thread has already read.
TEST_F(PipeTest, OneProcessor) {
  const Bytes plain = pattern(200 * kChunk + 9, 41);
  write(at("source"), plain);
  EXPECT_EQ(in_child(
                RLIM_INFINITY,
                [&] {
                  OsRandom rng;
                  return encrypt_file(key, rng, at("source"), at("sealed"));
                },
                true),
            0);
  EXPECT_EQ(in_child(
                RLIM_INFINITY, [&] { return decrypt_file(key, at("sealed"), at("back")); }, true),
            0);
  EXPECT_EQ(read(at("back")), plain);

  Bytes damaged = read(at("sealed"));
  damaged[32 + 151 * kSealedChunk + 5] ^= 1;
  write(at("damaged"), damaged);
  auto decrypt_damaged = [&] { return decrypt_file(key, at("damaged"), at("back")); };
  EXPECT_EQ(in_child(150 * kChunk + 1, decrypt_damaged, true), 19);
  EXPECT_EQ(in_child(RLIM_INFINITY, decrypt_damaged, true), 21);
  EXPECT_EQ(read(at("back")), plain);
  EXPECT_FALSE(has_part_files());
}

// A file of many batches, damaged or cut short in two places: the place a
// single reader meets first decides, with one processor or all of them.
TEST_F(PipeTest, FirstFailureInFileOrderOnAnyNumberOfProcessors) {
  const Bytes plain = pattern(40 * kChunk + 7, 43);
  write(at("source"), plain);
  const Bytes good = seal(plain);
  auto damage = [&](std::initializer_list<std::size_t> chunks) {
    Bytes b = good;
    for (std::size_t c : chunks) b[32 + c * kSealedChunk + 9] ^= 4;
    return b;
  };
  const Bytes old = pattern(40, 44);

  struct Case {
    const char* name;
    Bytes sealed;  // empty: encrypt the source instead
    rlim_t limit;
    int code;
  } cases[] = {
      {"encrypt, whole", {}, RLIM_INFINITY, 0},
      {"encrypt, limit inside chunk 25", {}, 32 + 25 * kSealedChunk + 5, 19},
      {"decrypt, whole", good, RLIM_INFINITY, 0},
      {"decrypt, chunks 12 and 33 damaged", damage({12, 33}), RLIM_INFINITY, 21},
      {"decrypt, chunk 33 damaged, limit inside chunk 12", damage({33}), 12 * kChunk + 3, 19},
      {"decrypt, chunk 12 damaged, limit inside chunk 33", damage({12}), 33 * kChunk + 3, 21},
      {"decrypt, chunk 13 damaged, limit inside chunk 12", damage({13}), 12 * kChunk + 3, 19},
      {"decrypt, chunk 39 damaged, last chunk fine", damage({39}), RLIM_INFINITY, 21},
      {"decrypt, last chunk damaged", damage({40}), RLIM_INFINITY, 21},
  };
  for (const Case& c : cases) {
    for (bool one_cpu : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (one_cpu ? ", one processor" : ""));
      write(at("dest"), old);
      if (!c.sealed.empty()) write(at("input"), c.sealed);
      auto op = [&]() -> CoreResult<std::uint64_t> {
        if (c.sealed.empty()) {
          OsRandom rng;
          return encrypt_file(key, rng, at("source"), at("dest"));
        }
        return decrypt_file(key, at("input"), at("dest"));
      };
      ASSERT_EQ(in_child(c.limit, op, one_cpu), c.code);
      EXPECT_FALSE(has_part_files());
      if (c.code != 0) {
        EXPECT_EQ(read(at("dest")), old);
      } else if (c.sealed.empty()) {
        EXPECT_EQ(decrypt_file(key, at("dest"), at("back")).value(), plain.size());
        EXPECT_EQ(read(at("back")), plain);
      } else {
        EXPECT_EQ(read(at("dest")), plain);
      }
    }
  }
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

TEST_F(PipeTest, DecryptsOtherChunkSizes) {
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

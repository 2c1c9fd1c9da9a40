/*
 * Tests the ranged file functions over doc: and cache: virtual paths: read_at, write_at, append,
 * free_space, cache_file, and the rename and copy paths of move_file. Each test gets a fresh
 * TestApp and builds its Roots from that app's doc and cache folders. The expected texts are the
 * exact error strings the functions return.
 */
#include "bigfile/bigfile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files/test_app.h"

namespace velquin::bigfile {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

class BigFile : public ::testing::Test {
 protected:
  test::TestApp app;
  // Declared after app, so app is constructed before its folders are read here.
  files::Roots r{app.doc(), app.cache()};
};

TEST_F(BigFile, ReadLimitIsCheckedFirst) {
  // Neither "doc:missing" nor "bad path" is resolved; both give the limit message, so the length
  // check runs before the path is looked at.
  auto over = read_at(r, "doc:missing", 0, kReadLimit + 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "한 번에 16777216 바이트까지 읽습니다");
  EXPECT_EQ(read_at(r, "bad path", 0, kReadLimit + 1).error(), over.error());

  fs::create_directories(app.doc());
  {
    // One byte past the limit, with 'L' on the last byte inside it, so a read of exactly
    // kReadLimit bytes must end on 'L'.
    std::string chunk(kReadLimit + 1, 'z');
    chunk[kReadLimit - 1] = 'L';
    write_text(app.doc() / "big", chunk);
  }
  auto full = read_at(r, "doc:big", 0, kReadLimit);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->size(), kReadLimit);
  EXPECT_EQ(full->back(), 'L');
}

TEST_F(BigFile, WindowsAtAndPastTheEnd) {
  write_text(app.doc() / "ten", "0123456789");
  // On the ten-byte file, 7+100 clips to "789". Any offset at or past the end, even UINT64_MAX,
  // gives empty bytes rather than an error.
  struct Case {
    std::uint64_t offset, len;
    const char* want;
  } cases[] = {
      {0, 10, "0123456789"}, {7, 100, "789"}, {9, 1, "9"},         {10, 5, ""},
      {11, 5, ""},           {3, 0, ""},      {UINT64_MAX, 5, ""}, {2, 3, "234"},
  };
  for (const Case& c : cases) {
    auto got = read_at(r, "doc:ten", c.offset, c.len);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(std::string(got->begin(), got->end()), c.want) << c.offset << "+" << c.len;
  }
  // The file is opened first, so a missing one fails even for nothing.
  EXPECT_EQ(read_at(r, "doc:none", 0, 0).error(),
            "파일 일을 하지 못했습니다(doc:none): No such file or directory");
  // A path that stops right after the root prefix names the root itself, which is refused.
  EXPECT_EQ(read_at(r, "doc:", 0, 1).error(), "뿌리 자체에는 할 수 없습니다: doc:");
}

TEST_F(BigFile, RangedWritesNeedAnExistingFile) {
  auto w = write_at(r, "doc:sub/none", 0, pelk::as_bytes("x"));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "파일 일을 하지 못했습니다(doc:sub/none): No such file or directory");
  // A failed ranged write creates neither the file nor any folder; not even doc exists afterwards.
  EXPECT_FALSE(fs::exists(app.doc()));

  write_text(app.doc() / "f", "abcdef");
  ASSERT_TRUE(write_at(r, "doc:f", 2, pelk::as_bytes("XY")));
  EXPECT_EQ(read_text(app.doc() / "f"), "abXYef");
  // Writing at 8 on a six-byte file fills bytes 6 and 7 with zeros, giving nine bytes.
  ASSERT_TRUE(write_at(r, "doc:f", 8, pelk::as_bytes("!")));
  EXPECT_EQ(read_text(app.doc() / "f"), std::string("abXYef\0\0!", 9));
  ASSERT_TRUE(write_at(r, "doc:f", 0, {}));
  EXPECT_EQ(fs::file_size(app.doc() / "f"), 9u);
  // The end of a one-byte write at UINT64_MAX does not fit in 64 bits, and the call fails.
  EXPECT_FALSE(write_at(r, "doc:f", UINT64_MAX, pelk::as_bytes("x")));
}

TEST_F(BigFile, AppendCreatesFoldersAndReportsSize) {
  // An empty append still creates the up folder and the file and reports size 0. Later appends
  // report the new total: 3, then 5.
  auto first = append(r, "cache:up/part.bin", {});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 0u);
  EXPECT_TRUE(fs::is_regular_file(app.cache() / "up/part.bin"));
  EXPECT_EQ(*append(r, "cache:up/part.bin", pelk::as_bytes("abc")), 3u);
  EXPECT_EQ(*append(r, "cache:up/part.bin", pelk::as_bytes("de")), 5u);
  EXPECT_EQ(read_text(app.cache() / "up/part.bin"), "abcde");
  fs::create_directories(app.cache() / "dir");
  EXPECT_EQ(append(r, "cache:dir", pelk::as_bytes("x")).error(),
            "파일 일을 하지 못했습니다(cache:dir): Is a directory");
}

TEST_F(BigFile, FreeSpaceWalksUpToAnExistingFolder) {
  // None of not/yet/there exists, so the space is measured at the nearest existing ancestor.
  auto deep = free_space(app.cache() / "not/yet/there");
  ASSERT_TRUE(deep) << deep.error();
  EXPECT_GT(*deep, 0u);
  // A relative or empty path has no existing folder to fall back to.
  EXPECT_EQ(free_space("relative/missing").error(), "남은 자리를 잴 폴더가 없습니다");
  EXPECT_EQ(free_space("").error(), "남은 자리를 잴 폴더가 없습니다");
  EXPECT_EQ(free_space(std::string("/tmp\0x", 6)).error(), "경로에 NUL 이 있습니다");
}

TEST_F(BigFile, CacheFileTable) {
  write_text(app.cache() / "ok.bin", "x");
  fs::create_directories(app.cache() / "folder");
  fs::create_symlink(app.cache() / "ok.bin", app.cache() / "link");
  // Only the exact lowercase "cache:" prefix passes, and the path must name a regular file reached
  // without a symbolic link.
  struct Case {
    const char* vpath;
    const char* want;  // "" for success
  } cases[] = {
      {"cache:ok.bin", ""},
      {"doc:a", "캐시 파일만 내놓습니다: doc:a"},
      {"Cache:a", "캐시 파일만 내놓습니다: Cache:a"},
      {"cache:", "뿌리 자체에는 할 수 없습니다: cache:"},
      {"cache:folder", "파일이 아닙니다: cache:folder"},
      {"cache:link", "심볼릭 링크를 지나는 경로는 받지 않습니다: cache:link"},
      {"cache:gone", "파일 일을 하지 못했습니다(cache:gone): No such file or directory"},
  };
  for (const Case& c : cases) {
    auto got = cache_file(r, c.vpath);
    if (*c.want == 0) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, app.cache() / "ok.bin");
    } else {
      ASSERT_FALSE(got) << c.vpath;
      EXPECT_EQ(got.error(), c.want);
    }
  }
}

TEST_F(BigFile, MoveWithinAVolume) {
  write_text(app.cache() / "a", "A");
  fs::create_directories(app.doc());
  auto m = move_file(app.cache() / "a", app.doc() / "b");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(*m, app.doc() / "b");
  EXPECT_EQ(read_text(app.doc() / "b"), "A");
  EXPECT_EQ(move_file(app.cache() / "a", app.doc() / "c").error(), "옮길 파일이 없습니다");
  // A folder given as the source gets the same text as a missing file.
  EXPECT_EQ(move_file(app.doc(), app.cache() / "d").error(), "옮길 파일이 없습니다");
  EXPECT_EQ(move_file(app.doc() / "b", app.home() / "no/such/folder/b").error(),
            "파일 일을 하지 못했습니다(옮기기): No such file or directory");
}

TEST_F(BigFile, MoveAcrossVolumesCopies) {
  test::OtherVolume vol(app.home());
  if (vol.path().empty()) GTEST_SKIP() << "no second volume";
  const std::string content(3 * 1024 * 1024 + 17, 'c');
  write_text(app.cache() / "big", content);
  auto m = move_file(app.cache() / "big", vol.path() / "big");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(read_text(vol.path() / "big"), content);
  EXPECT_FALSE(fs::exists(app.cache() / "big"));
}

// A full destination volume: the copy fails and leaves nothing behind.
TEST_F(BigFile, FailedCrossVolumeCopyLeavesNoPartialFile) {
  // A 1 MiB tmpfs cannot hold the 4 MiB file, so the copy runs out of space part way.
  test::OtherVolume small(app.home(), "1m");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  write_text(app.cache() / "big", std::string(4 * 1024 * 1024, 'x'));
  auto m = move_file(app.cache() / "big", small.path() / "big");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "파일 일을 하지 못했습니다(복사): No space left on device");
  EXPECT_FALSE(fs::exists(small.path() / "big"));
  EXPECT_EQ(fs::file_size(app.cache() / "big"), 4u * 1024 * 1024);
}

// The copy path on one volume, failing half-way through a file-size limit
// (run in a child, since the limit is per process).
TEST_F(BigFile, ForcedCopyPathFailsCleanly) {
  write_text(app.cache() / "src", std::string(64 * 1024, 's'));
  const fs::path dst = app.cache() / "dst";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // In the child, SIGXFSZ is ignored, so writing past the limit fails with EFBIG instead of
  // killing the process. The 16 KiB limit cuts the 64 KiB copy short.
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{16 * 1024, 16 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    // Called directly so the copy path runs even though source and destination share a volume.
    auto m = copy_then_remove(app.cache() / "src", dst);
    // The child reports only through its exit status; _exit skips the atexit handlers and stream
    // flushes inherited from the test process.
    const bool ok = !m && m.error() == "파일 일을 하지 못했습니다(복사): File too large" &&
                    !fs::exists(dst) && fs::file_size(app.cache() / "src") == 64 * 1024;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // Without the limit, the same call copies all 64 KiB and removes the source.
  auto m = copy_then_remove(app.cache() / "src", dst);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(fs::file_size(dst), 64u * 1024);
  EXPECT_FALSE(fs::exists(app.cache() / "src"));
}

}  // namespace
}  // namespace velquin::bigfile

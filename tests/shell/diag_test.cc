#include "shell/diag.h"

#include <gtest/gtest.h>

#include <regex>

#include "files/test_app.h"

namespace velquin::diag {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::json_of;
using test::read_text;
using test::write_text;

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(DiagLine, Cleaning) {
  const std::string ga = "가";  // 3 bytes
  struct Case {
    const char* name;
    std::string line, want;
  } cases[] = {
      {"empty", "", ""},
      {"250 ASCII keep 200", repeat("a", 250), repeat("a", 200)},
      {"200 syllables kept whole", repeat(ga, 200), repeat(ga, 200)},
      {"201 syllables cut at 200", repeat(ga, 201), repeat(ga, 200)},
      {"CR LF become two spaces", "a\r\nb", "a  b"},
      {"tab and other controls stay", "a\tb\x01", "a\tb\x01"},
      {"U+2028 stays", "a\u2028b", "a\u2028b"},
      {"malformed byte counts as one", "\xff" + repeat("a", 199) + "b", "\xff" + repeat("a", 199)},
      {"break past the cut is not seen", repeat("a", 200) + "\n", repeat("a", 200)},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_line(c.line), c.want) << c.name;
  EXPECT_EQ(clean_line(repeat(ga, 200)).size(), 600u);
}

TEST(DiagLine, EntryAndTimestamp) {
  EXPECT_EQ(entry(1700000000123, ""), "1700000000123 \n");
  EXPECT_EQ(entry(0, "x\ny"), "0 x y\n");
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  EXPECT_EQ(timestamp_ms(epoch), 0u);
  EXPECT_EQ(timestamp_ms(epoch - seconds(5)), 0u);
  EXPECT_EQ(timestamp_ms(epoch + seconds(1) + nanoseconds(999'999'999)), 1999u);
  EXPECT_EQ(timestamp_ms(epoch + seconds(1'700'000'000) + milliseconds(42)), 1'700'000'000'042u);
}

// The trim rule, byte by byte: what follows the first line feed at or past
// the middle byte.
TEST(DiagTrim, KeptTail) {
  struct Case {
    const char* name;
    std::string old, want;
  } cases[] = {
      {"empty", "", ""},
      {"feed right at the middle", "abcd\nefg", "efg"},
      {"feed after the middle", "ab\ncdef\ngh", "gh"},
      // "가" spans bytes 4-6 and the middle is byte 5: the search starts
      // inside the character and still ends on a boundary.
      {"middle inside a character", "abc\n가\nxyz", "xyz"},
      {"feed only before the middle", "ab\ncdefgh", ""},
      {"first feed past the middle", "abcdef\nxy", "xy"},
      {"feed is the last byte", "abcd\n", ""},
      {"invalid UTF-8", "ab\n\xc3\x28\ncd\nef", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(kept_tail(c.old), c.want) << c.name;
}

class DiagFile : public ::testing::Test {
 protected:
  fs::path dir_ = test::make_temp_dir("velquin-diag-XXXXXX");
  fs::path file_ = dir_ / "diag.log";
  ~DiagFile() override { fs::remove_all(dir_); }
};

// Sizes around the limit: an old file of `old_size` bytes (lines of 99
// bytes and a feed) and an entry of `entry_size` bytes.
TEST_F(DiagFile, AppendOrTrimAtTheLimit) {
  struct Case {
    const char* name;
    std::size_t old_size, entry_size;
    bool trimmed;
    std::size_t kept;  // bytes of the old file kept by a trim
  } cases[] = {
      {"reaches the limit exactly", 262000, 144, false, 0},
      // Middle 131000 starts a line; its feed at 131099 leaves 130900 bytes.
      {"one byte past the limit", 262000, 145, true, 130900},
      {"old file alone over the limit", 262200, 10, true, 131000},
  };
  for (const Case& c : cases) {
    std::string old;
    while (old.size() + 100 <= c.old_size) old += repeat("o", 99) + "\n";
    old += repeat("p", c.old_size - old.size());
    const std::string e = repeat("e", c.entry_size - 1) + "\n";
    write_text(file_, old);
    ASSERT_TRUE(write_entry(file_, e)) << c.name;
    const std::string got = read_text(file_);
    if (!c.trimmed) {
      EXPECT_EQ(got.size(), c.old_size + c.entry_size) << c.name;
      EXPECT_EQ(got, old + e) << c.name;
    } else {
      EXPECT_EQ(got.size(), c.kept + c.entry_size) << c.name;
      EXPECT_EQ(got, old.substr(old.size() - c.kept) + e) << c.name;
    }
  }
  EXPECT_LE(read_text(file_).size(), kMaxBytes);
}

TEST_F(DiagFile, TrimKeepsOnlyTheEntryWhenNothingIsKept) {
  const std::string e = "7 new\n";
  struct Case {
    const char* name;
    std::string old;
  } cases[] = {
      {"no feed past the middle", std::string(kMaxBytes, 'x')},
      {"invalid UTF-8", "\xff\n" + std::string(kMaxBytes, 'x') + "\n"},
  };
  for (const Case& c : cases) {
    write_text(file_, c.old);
    ASSERT_TRUE(write_entry(file_, e)) << c.name;
    EXPECT_EQ(read_text(file_), e) << c.name;
  }
  // No temporary file is left beside the log.
  std::size_t files = 0;
  for (const auto& d : fs::directory_iterator(dir_)) files += (void(d), 1);
  EXPECT_EQ(files, 1u);
}

TEST_F(DiagFile, TrimsAcrossMultiByteText) {
  // Lines of 30 syllables after a short ASCII prefix chosen so that the
  // middle byte falls inside a character.
  const std::string line = repeat("가", 30) + "\n";
  std::string old;
  for (std::size_t prefix = 0; prefix < 3; ++prefix) {
    old = repeat("a", prefix);
    while (old.size() < kMaxBytes - 40) old += line;
    const std::size_t at = (old.size() / 2 - prefix) % line.size();
    if (at < line.size() - 1 && at % 3 != 0) break;
  }
  ASSERT_EQ(static_cast<unsigned char>(old[old.size() / 2]) & 0xC0, 0x80);  // a continuation byte
  write_text(file_, old);
  ASSERT_TRUE(write_entry(file_, "1 e\n" + repeat("a", 50)));
  const std::string got = read_text(file_);
  EXPECT_EQ(got, std::string(kept_tail(old)) + "1 e\n" + repeat("a", 50));
  EXPECT_EQ(got.rfind(repeat("가", 30) + "\n", 0), 0u);
}

TEST_F(DiagFile, WriteFailureIsTheSystemsText) {
  fs::create_directories(file_);  // a folder where the log should be
  auto r = write_entry(file_, "1 x\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory");
}

class DiagCommand : public ::testing::Test {
 protected:
  ipc::CommandResult log(const Json& args) { return app_.call(diag_log, "diag_log", args); }
  fs::path file() const { return app_.data_dir() / "diag.log"; }
  test::TestApp app_;
};

TEST_F(DiagCommand, FirstCallCreatesTheFolderAndOneEntry) {
  ASSERT_FALSE(fs::exists(app_.data_dir()));
  auto r = log({{"line", "시작\r\n됨"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(json_of(r).is_null());
  EXPECT_TRUE(std::regex_match(read_text(file()), std::regex("[1-9][0-9]* 시작  됨\n")))
      << read_text(file());
  ASSERT_TRUE(log({{"line", ""}}));
  const std::string text = read_text(file());
  EXPECT_EQ(text.substr(text.find('\n') + 1).back(), '\n');
  EXPECT_TRUE(std::regex_search(text, std::regex("\n[1-9][0-9]* \n$"))) << text;
}

TEST_F(DiagCommand, FailuresLeaveNoFile) {
  EXPECT_EQ(error_of(app_.call(diag_log, "diag_log", Json::object())),
            "invalid args `line` for command `diag_log`: command diag_log missing required key "
            "line");
  ipc::Invocation inv;
  inv.cmd = "diag_log";
  inv.payload = pelk::Bytes{1};
  inv.app = &app_;
  EXPECT_EQ(error_of(diag_log(inv)),
            "invalid args `line` for command `diag_log`: command diag_log expected a value for key "
            "line but the IPC call used a bytes payload");
  EXPECT_FALSE(fs::exists(app_.data_dir()));

  fs::create_directories(file());
  EXPECT_EQ(error_of(log({{"line", "x"}})), "Is a directory");
}

TEST_F(DiagCommand, UnresolvedDataFolderIsTheResolversText) {
  ::setenv("XDG_DATA_HOME", "relative", 1);
  ::setenv("HOME", "", 1);
  auto r = log({{"line", "x"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), app_.paths().app_data_dir().error());
}

}  // namespace
}  // namespace velquin::diag

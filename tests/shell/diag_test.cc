#include "shell/diag.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "files/crash.h"
#include "files/test_app.h"
#include "shell/fifo_rescue.h"

namespace velquin::diag {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::json_of;
using test::read_text;
using test::write_text;

using namespace std::string_literals;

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
      {"tab stays", "a\tb", "a\tb"},
      {"C0 controls and DEL", "a\0b\x01\x0b\x0c\x1f\x7f"s, "a b     "},
      {"escape sequence", "\x1b[2J\x1b[1;1Hforged", " [2J [1;1Hforged"},
      {"C1 controls", "a\u0080\u0085\u009b\u009fb", "a    b"},
      {"line and paragraph separators", "a\u2028b\u2029c", "a b c"},
      {"neighbours stay", "\u00a0\u00a1\u2027\u202a ~", "\u00a0\u00a1\u2027\u202a ~"},
      {"a replaced character counts once", repeat("a", 199) + "\u2028b", repeat("a", 199) + " "},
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

// lines: n lines of 100 bytes, each starting with its number.
std::string lines(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    std::string num = std::to_string(i);
    out += std::string(8 - num.size(), '0') + num + repeat("o", 91) + "\n";
  }
  return out;
}

// An entry of 100 bytes: with lines(2621) (262,100 bytes) it makes a trim,
// which keeps the last 131,000 bytes.
const std::string kEntry100 = "1 " + repeat("e", 97) + "\n";

// A file past the bound (planted, or grown by something else) is judged by
// its last 256 KiB: the trim reads only the half of that it may keep, and
// the log is back under the bound. With lines of 100 bytes the kept part is
// the last 131,000 bytes.
TEST_F(DiagFile, TrimOfAnOversizedFileKeepsOnlyPartOfItsEnd) {
  const std::string e = "7 new\n";
  struct Case {
    const char* name;
    std::uint64_t hole;  // zero bytes before the text (a sparse file)
    std::string text;
  } cases[] = {
      {"8 MiB of lines", 0, lines(83886)},
      {"3 GiB, mostly a hole", 3ull << 30, lines(2000)},
      {"a malformed byte in the dropped part", 0, "\xff" + lines(5000).substr(1)},
  };
  for (const Case& c : cases) {
    fs::remove(file_);
    write_text(file_, "");
    std::error_code ec;
    fs::resize_file(file_, c.hole, ec);
    if (ec) {
      ADD_FAILURE() << c.name << ": no sparse file here: " << ec.message();
      continue;
    }
    std::ofstream(file_, std::ios::binary | std::ios::app) << c.text;
    ASSERT_EQ(fs::file_size(file_), c.hole + c.text.size()) << c.name;
    ASSERT_TRUE(write_entry(file_, e)) << c.name;
    EXPECT_EQ(fs::file_size(file_), 131000 + e.size()) << c.name;
    EXPECT_TRUE(read_text(file_) == c.text.substr(c.text.size() - 131000) + e) << c.name;
  }
}

// Only a regular file takes entries: a FIFO would hold the writer until a
// reader comes, a device or socket is no log. Whatever is there stays, and
// the answer is the system's text, as an open that does not wait gives it.
TEST_F(DiagFile, OnlyARegularFileTakesEntries) {
  const fs::path fifo = dir_ / "elsewhere/fifo";
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const std::string not_a_file = "No such device or address";  // ENXIO
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string want;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file_.c_str(), 0666), 0); }, not_a_file},
      {"a link to a FIFO", [&] { fs::create_symlink(fifo, file_); }, not_a_file},
      {"a link to a device", [&] { fs::create_symlink("/dev/null", file_); }, not_a_file},
      {"a socket",
       [&] {
         const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         ASSERT_GE(s, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         std::snprintf(a.sun_path, sizeof a.sun_path, "%s", file_.c_str());
         EXPECT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
         ::close(s);
       },
       not_a_file},
      {"a folder", [&] { fs::create_directories(file_); }, "Is a directory"},
  };
  for (const Case& c : cases) {
    fs::remove_all(file_);
    c.plant();
    const auto before = fs::symlink_status(file_).type();
    {
      test::FifoRescue rescue(fifo);
      test::FifoRescue rescue_own(file_);
      auto r = write_entry(file_, "1 x\n");
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.want) << c.name;
    }
    EXPECT_EQ(fs::symlink_status(file_).type(), before) << c.name;
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// write_unprivileged: write_entry as a user without privileges (root writes
// read-only files and folders alike): as root in a forked child that drops
// to nobody, else in place. "" is a success, else the error; nullopt when
// root cannot drop its privileges here.
constexpr uid_t kNobody = 65534;

std::optional<std::string> write_unprivileged(const fs::path& file, const std::string& e) {
  auto run = [&] {
    auto r = write_entry(file, e);
    return r ? std::string() : r.error();
  };
  if (::geteuid() != 0) return run();
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
      ::_exit(77);
    const std::string out = run();
    ::_exit(::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed";
  return out;
}

// A read-only log refuses entries with the system's text and keeps its
// content and mode, a trim included; a read-only folder stops neither an
// append nor a trim, which rewrites the log where it is; a log that may be
// written but not read still takes entries.
TEST_F(DiagFile, ReadOnlyLogOrFolder) {
  const std::string small = "1 a\n", big = lines(2621);
  struct Case {
    const char* name;
    std::string old;
    mode_t file_mode, dir_mode;
    std::string want_error;  // empty: the entry is written
    std::string want;        // the log afterwards
  } cases[] = {
      {"read-only log, append", small, 0444, 0755, "Permission denied", small},
      {"read-only log, trim", big, 0444, 0755, "Permission denied", big},
      {"read-only folder, append", small, 0644, 0555, "", small + kEntry100},
      {"read-only folder, trim", big, 0644, 0555, "", big.substr(big.size() - 131000) + kEntry100},
      // Unreadable: appended to, and a trim keeps nothing of the old text.
      {"write-only log, append", small, 0200, 0755, "", small + kEntry100},
      {"write-only log, trim", big, 0200, 0755, "", kEntry100},
  };
  for (const Case& c : cases) {
    ::chmod(dir_.c_str(), 0755);
    fs::remove(file_);
    write_text(file_, c.old);
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(dir_.c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(::chown(file_.c_str(), kNobody, kNobody), 0);
    }
    ::chmod(file_.c_str(), c.file_mode);
    ::chmod(dir_.c_str(), c.dir_mode);
    const auto got = write_unprivileged(file_, kEntry100);
    if (!got) GTEST_SKIP() << "running as root and unable to drop to an unprivileged user";
    EXPECT_EQ(*got, c.want_error) << c.name;
    struct stat st {};
    ASSERT_EQ(::lstat(file_.c_str(), &st), 0) << c.name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
    EXPECT_EQ(st.st_mode & 07777, c.file_mode) << c.name;
    EXPECT_TRUE(read_text(file_) == c.want) << c.name;
  }
  ::chmod(dir_.c_str(), 0755);
}

// A log that is a symbolic link is written where the link leads, trims
// included; the link stays.
TEST_F(DiagFile, LinkedLogIsWrittenWhereItLeads) {
  const fs::path real = dir_ / "real/log";
  const std::string old = lines(2621);
  write_text(real, old);
  fs::create_symlink("real/log", file_);
  ASSERT_TRUE(write_entry(file_, kEntry100));
  ASSERT_TRUE(write_entry(file_, "2 x\n"));
  EXPECT_TRUE(fs::is_symlink(file_));
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink(file_, ec), "real/log") << ec.message();
  EXPECT_TRUE(read_text(real) == old.substr(old.size() - 131000) + kEntry100 + "2 x\n");
}

// Earlier versions trimmed through a temporary file beside the log, which
// a crash could leave behind; a trim removes such leftovers, nothing else.
TEST_F(DiagFile, TrimRemovesLeftoverTemporaryFiles) {
  for (const char* name : {"diag.tmp-0123456789abcdef", "diag.tmp-fedcba9876543210",
                           "diag.tmp-0123", "diag.tmp-0123456789ABCDEF", "notes.txt"})
    write_text(dir_ / name, "x");
  write_text(file_, lines(2621));
  ASSERT_TRUE(write_entry(file_, kEntry100));
  std::set<std::string> left;
  for (const auto& d : fs::directory_iterator(dir_)) left.insert(d.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"diag.log", "diag.tmp-0123", "diag.tmp-0123456789ABCDEF",
                                         "notes.txt"}));
}

// Writers killed at random moments, appends and trims alike: the log is
// never emptied or left past the bound, and nothing else appears beside it.
TEST(DiagCrash, KilledWritersLeaveOneLog) {
  const fs::path dir = test::make_temp_dir("velquin-diag-XXXXXX");
  const fs::path file = dir / "diag.log";
  const std::string e = "1 " + repeat("e", 40 * 1024) + "\n";  // a trim every few entries
  test::crash_rounds(
      20, [&](std::uint64_t) { return static_cast<bool>(write_entry(file, e)); },
      [&](std::uint64_t last) {
        std::set<std::string> names;
        for (const auto& d : fs::directory_iterator(dir)) names.insert(d.path().filename());
        if (last == 0 && names.empty()) return;
        EXPECT_EQ(names, std::set<std::string>{"diag.log"});
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_LE(size, kMaxBytes);
        EXPECT_TRUE(last == 0 || size > 0);
      });
  fs::remove_all(dir);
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

// Calls at the same time take turns at the file: with trims among them,
// they leave as many whole lines as the same calls made one after another.
// Every entry is 797 bytes (a 13-digit stamp, a 6-digit number and 194
// four-byte characters), so the count does not depend on the order.
TEST_F(DiagCommand, ConcurrentCallsTakeTurns) {
  constexpr int kThreads = 8, kEach = 100;
  const std::string clef = "\U0001D11E";
  auto line = [&](int n) {
    std::string num = std::to_string(n);
    return std::string(6 - num.size(), '0') + num + repeat(clef, 194);
  };
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        if (!log({{"line", line(t * kEach + i)}})) ++failed;
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);

  const fs::path serial = app_.home() / "serial.log";
  for (int n = 0; n < kThreads * kEach; ++n)
    ASSERT_TRUE(write_entry(serial, entry(1'700'000'000'000, line(n))));
  auto split = [](const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0, lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1)
      out.push_back(text.substr(at, lf - at));
    return out;
  };
  const std::string text = read_text(file());
  ASSERT_EQ(text.back(), '\n');
  const auto got = split(text);
  EXPECT_EQ(got.size(), split(read_text(serial)).size());
  EXPECT_LT(got.size(), static_cast<std::size_t>(kThreads * kEach));  // trims happened
  std::set<std::string> numbers;
  for (const std::string& l : got) {
    ASSERT_EQ(l.size(), 796u) << l.substr(0, 40);
    EXPECT_EQ(l.find_first_not_of("0123456789"), 13u) << l.substr(0, 40);
    EXPECT_EQ(l.substr(13, 1) + l.substr(20), " " + repeat(clef, 194));
    EXPECT_TRUE(numbers.insert(l.substr(14, 6)).second) << "twice: " << l.substr(14, 6);
  }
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

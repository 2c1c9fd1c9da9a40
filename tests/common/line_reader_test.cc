// LineReader over a pipe: lines split across writes and reads, lines far
// longer than one read, empty lines, and a last line without its newline.
#include "common/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace velquin {
namespace {

// lines_of: what a LineReader yields for the text, written in pieces of
// `piece` bytes by another thread.
std::vector<std::string> lines_of(const std::string& text, std::size_t piece) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    for (std::size_t at = 0; at < text.size(); at += piece) {
      const std::size_t n = std::min(piece, text.size() - at);
      EXPECT_EQ(::write(fds[1], text.data() + at, n), static_cast<ssize_t>(n));
    }
    ::close(fds[1]);
  });
  std::vector<std::string> out;
  LineReader reader(fds[0]);
  std::string_view line;
  while (reader.next(line)) out.emplace_back(line);
  writer.join();
  ::close(fds[0]);
  return out;
}

TEST(LineReader, Table) {
  const std::string big(3'000'017, 'x');  // several reads' worth
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing", "", {}},
      {"one line", "abc\n", {"abc"}},
      {"no final newline", "abc\ndef", {"abc", "def"}},
      {"empty lines kept", "\n\na\n\n", {"", "", "a", ""}},
      {"carriage return kept", "a\r\nb\r\n", {"a\r", "b\r"}},
      {"long line between short ones", "s\n" + big + "\nt\n", {"s", big, "t"}},
      {"long last line", "s\n" + big, {"s", big}},
  };
  for (const Case& c : cases) {
    for (std::size_t piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{65536}, std::size_t{1} << 22}) {
      if (piece == 1 && c.text.size() > 100000) continue;
      SCOPED_TRACE(testing::Message() << c.name << ", pieces of " << piece);
      EXPECT_EQ(lines_of(c.text, piece), c.lines);
    }
  }
}

}  // namespace
}  // namespace velquin

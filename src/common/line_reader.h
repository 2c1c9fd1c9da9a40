// LineReader: the lines of a file descriptor (a pipe), read in large
// blocks. A request line of the headless runner can be 130 MB long; it is
// read with a handful of calls per megabyte and handed out without a copy.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace velquin {

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // next: the next line without its "\n" (a last line may lack it), valid
  // until the following call; false at the end of the input or on a read
  // error.
  bool next(std::string_view& line);

 private:
  struct Free {
    void operator()(char* p) const;
  };

  bool fill();  // reads more; false at the end or on error

  int fd_;
  std::unique_ptr<char, Free> buf_;
  std::size_t cap_ = 0;
  std::size_t start_ = 0;    // first byte not yet handed out
  std::size_t scanned_ = 0;  // bytes from start_ known to hold no "\n"
  std::size_t end_ = 0;      // bytes held
  bool done_ = false;
};

}  // namespace velquin

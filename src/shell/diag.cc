#include "shell/diag.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <mutex>

#include "common/format.h"
#include "files/io.h"
#include "ipc/args.h"
#include "platform/paths.h"

namespace velquin::diag {
namespace {

namespace fs = std::filesystem;

// utf8_length: the length of the well-formed sequence starting at s[i], or
// 1 for a malformed byte.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const std::size_t n = b < 0x80           ? 1
                        : (b >> 5) == 0x6  ? 2
                        : (b >> 4) == 0xE  ? 3
                        : (b >> 3) == 0x1E ? 4
                                           : 1;
  if (n == 1 || i + n > s.size() || !files::valid_utf8(s.substr(i, n))) return 1;
  return n;
}

// blanked: the character c (one well-formed sequence or a single byte)
// breaks a line or controls a terminal.
bool blanked(std::string_view c) {
  const auto b0 = static_cast<unsigned char>(c[0]);
  if (c.size() == 1) return (b0 < 0x20 && b0 != '\t') || b0 == 0x7F;
  const auto b1 = static_cast<unsigned char>(c[1]);
  if (c.size() == 2) return b0 == 0xC2 && b1 < 0xA0;  // U+0080..U+009F
  return c == "\u2028" || c == "\u2029";
}

std::string not_a_file(const fs::path& file) {
  return format_msg("파일이 아닙니다: {}", file.filename().string());
}

// regular: only a regular file takes entries. A folder answers the
// system's own text, as opening it would.
Result<void> regular(const fs::path& file, const struct stat& st) {
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return error(std::make_error_code(std::errc::is_a_directory).message());
  return error(not_a_file(file));
}

// leftover: a temporary file of the trim of earlier versions.
bool leftover(std::string_view name) {
  constexpr std::string_view prefix = "diag.tmp-";
  if (name.size() != prefix.size() + 16 || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

void remove_leftovers(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (leftover(it->path().filename().native())) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
}

// kept_text: what a trim keeps of the `size` bytes of the log at fd; empty
// when they cannot be read.
std::string kept_text(int fd, std::uint64_t size) {
  std::string text;
  std::size_t got = 0;
  if (size <= kMaxBytes) {
    text.resize(size);
    if (files::pread_upto(fd, reinterpret_cast<std::uint8_t*>(text.data()), text.size(), 0, got))
      return {};
    text.resize(got);
    return std::string(kept_tail(text));
  }
  // Past the bound only the last kMaxBytes count, and of those no more than
  // the half from their middle on can be kept.
  text.resize(kMaxBytes / 2);
  if (files::pread_upto(fd, reinterpret_cast<std::uint8_t*>(text.data()), text.size(),
                        size - text.size(), got))
    return {};
  text.resize(got);
  const std::size_t lf = text.find('\n');
  if (lf == std::string::npos) return {};
  text.erase(0, lf + 1);
  if (!files::valid_utf8(text)) return {};
  return text;
}

// trim writes the kept tail and the entry over the start of the log at fd,
// then cuts the file to their length: no second file is made, and a crash
// in between leaves the new text followed by some of the old, never an
// emptied log.
Result<void> trim(int fd, std::uint64_t size, bool readable, std::string_view entry) {
  std::string next = readable ? kept_text(fd, size) : std::string();
  next += entry;
  // With O_APPEND, pwrite would append wherever it is told to write.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0)
    return error(files::last_error().message());
  const pelk::ByteView bytes(reinterpret_cast<const std::uint8_t*>(next.data()), next.size());
  std::error_code ec = files::pwrite_all(fd, bytes, 0);
  if (!ec) ec = files::set_length(fd, next.size());
  if (ec) return error(ec.message());
  return {};
}

}  // namespace

std::uint64_t timestamp_ms(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto since = now.time_since_epoch();
  if (since.count() < 0) return 0;
  const auto secs = duration_cast<seconds>(since);
  const auto nanos = duration_cast<nanoseconds>(since - secs);
  return static_cast<std::uint64_t>(secs.count()) * 1000 +
         static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
}

std::string clean_line(std::string_view line) {
  std::string out;
  std::size_t i = 0;
  for (std::size_t chars = 0; i < line.size() && chars < kMaxChars; ++chars) {
    const std::size_t n = utf8_length(line, i);
    const std::string_view c = line.substr(i, n);
    if (blanked(c)) {
      out += ' ';
    } else {
      out += c;
    }
    i += n;
  }
  return out;
}

std::string entry(std::uint64_t ms, std::string_view line) {
  std::string out = std::to_string(ms);
  out += ' ';
  out += clean_line(line);
  out += '\n';
  return out;
}

std::string_view kept_tail(std::string_view old) {
  if (!files::valid_utf8(old)) return {};
  // A line feed never occurs inside a multi-byte character, so the search
  // may start mid-character and still ends on a boundary.
  const std::size_t lf = old.find('\n', old.size() / 2);
  if (lf == std::string_view::npos) return {};
  return old.substr(lf + 1);
}

Result<void> write_entry(const fs::path& file, std::string_view entry) {
  // Anything but a regular file is refused unopened: opening a FIFO would
  // wait for a reader, and opening a device may do things of its own.
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0)
    if (auto r = regular(file, st); !r) return r;
  // Read and write, for a trim; a file that may be written but not read
  // is still appended to, and a trim takes its old content as empty.
  constexpr int kFlags = O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY;
  files::Fd fd;
  bool readable = true;
  std::error_code ec = files::open_file(file, O_RDWR | kFlags, fd);
  if (ec == std::errc::permission_denied) {
    readable = false;
    ec = files::open_file(file, O_WRONLY | kFlags, fd);
  }
  if (ec) return error(ec.message());
  // Whatever was opened is checked again: the name may have changed hands
  // since the check above.
  if (::fstat(fd.get(), &st) != 0) return error(files::last_error().message());
  if (auto r = regular(file, st); !r) return r;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size <= kMaxBytes && entry.size() <= kMaxBytes - size) {
    const pelk::ByteView bytes(reinterpret_cast<const std::uint8_t*>(entry.data()), entry.size());
    if (auto wec = files::write_all(fd.get(), bytes)) return error(wec.message());
    return {};
  }
  remove_leftovers(file.parent_path());
  return trim(fd.get(), size, readable, entry);
}

ipc::CommandResult diag_log(ipc::Invocation& inv) {
  auto line = ipc::Args(inv).text("line");
  if (!line) return error(std::move(line).error());
  auto dir = inv.app->paths().app_data_dir();
  if (!dir) return error(std::move(dir).error());
  // One writer at a time: entries never interleave or meet a trim half
  // done, and stamping under the lock keeps the file in stamp order.
  static std::mutex writer;
  std::lock_guard lock(writer);
  if (auto ec = files::make_dirs(*dir)) return error(ec.message());
  const std::string e = entry(timestamp_ms(std::chrono::system_clock::now()), *line);
  if (auto r = write_entry(*dir / kFileName, e); !r) return error(std::move(r).error());
  return ipc::Reply(Json(nullptr));
}

}  // namespace velquin::diag

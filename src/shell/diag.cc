#include "shell/diag.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <deque>
#include <functional>
#include <future>
#include <mutex>

#include "files/io.h"
#include "ipc/args.h"
#include "platform/paths.h"
#include "platform/runtime.h"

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

// regular: only a regular file takes entries. Anything else answers the
// system's text for it: a folder what opening it for writing gives, the
// rest what a FIFO without a reader or a socket gives when opened without
// waiting ("No such device or address").
Result<void> regular(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return {};
  const std::errc why =
      S_ISDIR(st.st_mode) ? std::errc::is_a_directory : std::errc::no_such_device_or_address;
  return error(std::make_error_code(why).message());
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
// then cuts the file to their length: no second file is made. A crash in
// between leaves the new text followed by the rest of the old, whose first
// bytes may be the end of a split character: the next trim then finds the
// file is not UTF-8 and keeps only its own entry.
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
    if (auto r = regular(st); !r) return r;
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
  if (auto r = regular(st); !r) return r;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size <= kMaxBytes && entry.size() <= kMaxBytes - size) {
    const pelk::ByteView bytes(reinterpret_cast<const std::uint8_t*>(entry.data()), entry.size());
    if (auto wec = files::write_all(fd.get(), bytes)) return error(wec.message());
    return {};
  }
  remove_leftovers(file.parent_path());
  return trim(fd.get(), size, readable, entry);
}

namespace {

// Writer: the one writer of the log. Entries are handed over stamped, in
// call order, and written in that order on the blocking pool, one at a
// time; each call is answered once its entry is written.
class Writer {
 public:
  using Done = std::function<void(Result<void>)>;

  void post(platform::Runtime& runtime, fs::path dir, std::string entry, Done done) {
    std::lock_guard lock(mu_);
    queue_.push_back(Job{std::move(dir), std::move(entry), std::move(done)});
    if (busy_) return;
    busy_ = true;
    runtime.spawn_blocking([this] { drain(); });
  }

 private:
  struct Job {
    fs::path dir;
    std::string entry;
    Done done;
  };

  void drain() {
    for (;;) {
      Job job;
      {
        std::lock_guard lock(mu_);
        if (queue_.empty()) {
          busy_ = false;
          return;
        }
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job.done(write(job));
    }
  }

  static Result<void> write(const Job& job) {
    if (auto ec = files::make_dirs(job.dir)) return error(ec.message());
    return write_entry(job.dir / kFileName, job.entry);
  }

  std::mutex mu_;
  std::deque<Job> queue_;
  bool busy_ = false;
};

// The writer outlives every runtime that may still be draining it.
Writer& writer() {
  static Writer& w = *new Writer;
  return w;
}

ipc::CommandResult reply(Result<void> written) {
  if (!written) return error(std::move(written).error());
  return ipc::Reply(Json(nullptr));
}

}  // namespace

ipc::CommandResult diag_log(ipc::Invocation& inv) {
  auto line = ipc::Args(inv).text("line");
  if (!line) return error(std::move(line).error());
  auto dir = inv.app->paths().app_data_dir();
  if (!dir) return error(std::move(dir).error());
  // Stamped here, in the caller's order; the disk is the writer's.
  std::string e = entry(timestamp_ms(std::chrono::system_clock::now()), *line);
  platform::Runtime& runtime = inv.app->runtime();
  if (!inv.respond) {
    // A direct call, with no one to answer later: it waits for its entry.
    std::promise<Result<void>> written;
    auto got = written.get_future();
    writer().post(runtime, std::move(*dir), std::move(e),
                  [&written](Result<void> r) { written.set_value(std::move(r)); });
    platform::Runtime::wait_in_place([&] { got.wait(); });
    return reply(got.get());
  }
  writer().post(runtime, std::move(*dir), std::move(e),
                [respond = inv.defer()](Result<void> r) { respond(reply(std::move(r))); });
  return ipc::Reply(Json(nullptr));  // not sent: the writer answers
}

}  // namespace velquin::diag

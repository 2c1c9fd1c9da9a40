#include "shell/diag.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "common/random_name.h"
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
  for (std::size_t chars = 0; i < line.size() && chars < kMaxChars; ++chars)
    i += utf8_length(line, i);
  out.assign(line.substr(0, i));
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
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
  const pelk::ByteView bytes(reinterpret_cast<const std::uint8_t*>(entry.data()), entry.size());
  struct stat st {};
  const std::uint64_t size =
      ::stat(file.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (size <= kMaxBytes && entry.size() <= kMaxBytes - size) {
    files::Fd fd;
    std::error_code ec = files::open_file(file, O_WRONLY | O_APPEND | O_CREAT, fd);
    if (!ec) ec = files::write_all(fd.get(), bytes);
    if (ec) return error(ec.message());
    return {};
  }
  // Trim: an unreadable or non-UTF-8 old file counts as empty. The new
  // content replaces the old in one step, so a failure part-way leaves the
  // old log whole instead of an emptied one.
  pelk::Bytes old;
  if (files::read_whole(file, old)) old.clear();
  const std::string_view tail =
      kept_tail(std::string_view(reinterpret_cast<const char*>(old.data()), old.size()));
  pelk::Bytes next(tail.begin(), tail.end());
  next.insert(next.end(), bytes.begin(), bytes.end());
  const fs::path temp = file.parent_path() / ("diag.tmp-" + random_name(8));
  if (auto ec = files::replace_file(file, temp, next)) return error(ec.message());
  return {};
}

ipc::CommandResult diag_log(ipc::Invocation& inv) {
  auto line = ipc::Args(inv).text("line");
  if (!line) return error(std::move(line).error());
  auto dir = inv.app->paths().app_data_dir();
  if (!dir) return error(std::move(dir).error());
  if (auto ec = files::make_dirs(*dir)) return error(ec.message());
  const std::string e = entry(timestamp_ms(std::chrono::system_clock::now()), *line);
  if (auto r = write_entry(*dir / kFileName, e); !r) return error(std::move(r).error());
  return ipc::Reply(Json(nullptr));
}

}  // namespace velquin::diag

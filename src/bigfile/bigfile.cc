/*
 * Provides the file operations behind requests that name a virtual path: finding and
 * percent-decoding a header, parsing an offset, reading, writing or appending at an offset, and
 * measuring free space. Virtual paths are opened through files::Roots, with map_io_error supplying
 * the error text for each failure. Moving a file tries rename first. When source and target are on
 * different devices, it falls back to a copy that is flushed to disk before the source is removed.
 * Cache files are resolved only for paths with a "cache:" prefix and only when they are regular
 * files.
 */
#include "bigfile/bigfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>

#include "common/format.h"
#include "files/beneath.h"
#include "files/io.h"

namespace velquin::bigfile {
namespace fs = std::filesystem;
using files::Fd;

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ascii_equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded, so header names match case-insensitively for ASCII letters alone.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string map_io_error(std::string_view label, std::error_code ec) {
  return format_msg("파일 일을 하지 못했습니다({}): {}", label, ec.message());
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A percent needs two more characters: "%4" at the end is refused, and "%41" becomes 'A'.
    if (text.size() - i < 3) return std::nullopt;
    const int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  // Decoded bytes must form valid UTF-8, so "%FF" alone is refused even though it decodes.
  if (!files::valid_utf8(out)) return std::nullopt;
  return out;
}

Result<std::string> header(const ipc::Invocation& inv, std::string_view name) {
  const std::string* value = nullptr;
  for (const auto& [k, v] : inv.headers) {
    if (ascii_equal_nocase(k, name)) {
      value = &v;
      break;
    }
  }
  if (value == nullptr) return error(format_msg("머리 {} 가 없습니다", name));
  // Before decoding, the raw value may hold only tab and printable ASCII, so any other byte has to
  // arrive percent-encoded.
  for (unsigned char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7e))
      return error(format_msg("머리 {} 가 글자가 아닙니다", name));
  auto decoded = percent_decode(*value);
  if (!decoded) return error(format_msg("머리 {} 의 꼴이 틀립니다", name));
  return std::move(*decoded);
}

Result<std::uint64_t> parse_offset(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return error("x-offset 이 수가 아닙니다");
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return error("x-offset 이 수가 아닙니다");
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Overflow is checked before multiplying. With v = 1844674407370955161, digit 5 reaches
    // exactly the maximum and is accepted, while digit 6 is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
      return error("x-offset 이 수가 아닙니다");
    v = v * 10 + d;
  }
  return v;
}

Result<pelk::Bytes> read_at(const files::Roots& roots, std::string_view vpath, std::uint64_t offset,
                            std::uint64_t len) {
  if (len > kReadLimit)
    return error(format_msg("한 번에 {} 바이트까지 읽습니다", std::to_string(kReadLimit)));
  auto opened = roots.open(vpath, O_RDONLY, files::Folders::existing, map_io_error);
  if (!opened) return error(std::move(opened).error());
  const Fd& fd = *opened;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return error(map_io_error(vpath, files::last_error()));
  // A negative size counts as 0, and any offset at or past the end reads 0 bytes.
  const std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  // The count is clipped to the bytes that remain: size 100, offset 90 and len 50 give 10.
  const std::uint64_t count = offset >= size ? 0 : std::min(len, size - offset);
  pelk::Bytes out(static_cast<std::size_t>(count));
  if (count == 0) return out;
  if (auto ec = files::pread_exact(fd.get(), out.data(), out.size(), offset))
    return error(map_io_error(vpath, ec));
  return out;
}

Result<void> write_at(const files::Roots& roots, std::string_view vpath, std::uint64_t offset,
                      pelk::ByteView bytes) {
  // Without O_CREAT the file must already exist; writing past its end grows it.
  auto fd = roots.open(vpath, O_WRONLY, files::Folders::existing, map_io_error);
  if (!fd) return error(std::move(fd).error());
  if (auto ec = files::pwrite_all(fd->get(), bytes, offset)) return error(map_io_error(vpath, ec));
  return {};
}

Result<std::uint64_t> append(const files::Roots& roots, std::string_view vpath,
                             pelk::ByteView bytes) {
  auto fd = roots.open(vpath, O_WRONLY | O_APPEND | O_CREAT, files::Folders::create, map_io_error);
  if (!fd) return error(std::move(fd).error());
  std::error_code ec = files::write_all(fd->get(), bytes);
  struct stat st {};
  // fstat runs only after a successful write, and the size it finds is the end of the file, which
  // the call returns as the new length.
  if (!ec && ::fstat(fd->get(), &st) != 0) ec = files::last_error();
  if (ec) return error(map_io_error(vpath, ec));
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::uint64_t> free_space(const fs::path& path) {
  fs::path p = path;
  struct stat st {};
  // The path climbs to its nearest existing ancestor, so space can be measured for a file or
  // folder that does not exist yet.
  while (::stat(p.c_str(), &st) != 0) {
    if (p.empty() || p == p.parent_path()) return error("남은 자리를 잴 폴더가 없습니다");
    p = p.parent_path();
  }
  if (p.native().find('\0') != std::string::npos) return error("경로에 NUL 이 있습니다");
  struct statvfs vfs {};
  if (::statvfs(p.c_str(), &vfs) != 0)
    return error(format_msg("남은 자리를 재지 못했습니다: {}", files::last_error().message()));
  const std::uint64_t avail = vfs.f_bavail, frag = vfs.f_frsize;
  // Blocks times fragment size saturates at the largest uint64 instead of wrapping.
  if (frag != 0 && avail > std::numeric_limits<std::uint64_t>::max() / frag)
    return std::numeric_limits<std::uint64_t>::max();
  return avail * frag;
}

Result<fs::path> cache_file(const files::Roots& roots, std::string_view vpath) {
  if (vpath.substr(0, 6) != "cache:") return error(format_msg("캐시 파일만 내놓습니다: {}", vpath));
  auto t = roots.resolve_child(vpath);
  if (!t) return error(std::move(t).error());
  struct stat st {};
  // lstat does not follow a symbolic link, so a link fails the regular-file check below.
  if (::lstat(t->path.c_str(), &st) != 0) return error(map_io_error(vpath, files::last_error()));
  if (!S_ISREG(st.st_mode)) return error(format_msg("파일이 아닙니다: {}", vpath));
  return std::move(t->path);
}

namespace {

// copy_then_unlink: from's content copied to `to` (created or emptied) and
// flushed, then `unlink` removes the source. A failed copy leaves nothing at
// `to`.
template <class Unlink>
Result<fs::path> copy_then_unlink(Fd in, std::error_code ec, const fs::path& to, Unlink unlink) {
  {
    Fd out;
    if (!ec) ec = files::open_file(to, O_WRONLY | O_CREAT | O_TRUNC, out);
    // The 1 MiB buffer lives on the heap, and reads retry after EINTR.
    auto buf = std::make_unique<std::uint8_t[]>(1 << 20);
    while (!ec) {
      ssize_t n = ::read(in.get(), buf.get(), 1 << 20);
      if (n < 0) {
        if (errno != EINTR) ec = files::last_error();
        continue;
      }
      if (n == 0) break;
      ec = files::write_all(out.get(), {buf.get(), static_cast<std::size_t>(n)});
    }
    // The source goes away next: the copy must be on disk first, or a crash
    // could lose both.
    if (!ec && ::fsync(out.get()) != 0) ec = files::last_error();
    // The partial copy is removed only when this call opened out, since that is the case in which
    // it created or emptied the file at to.
    if (ec && out) ::unlink(to.c_str());
  }
  // The inner scope has closed out by now. A copy that never started, because in failed to open,
  // is reported here too, through the ec passed in.
  if (ec) return error(map_io_error("복사", ec));
  if (!unlink()) return error(map_io_error("원본 지우기", files::last_error()));
  return to;
}

}  // namespace

Result<fs::path> copy_then_remove(const fs::path& from, const fs::path& to) {
  Fd in;
  std::error_code ec = files::open_file(from, O_RDONLY, in);
  return copy_then_unlink(std::move(in), ec, to, [&] { return ::unlink(from.c_str()) == 0; });
}

Result<fs::path> copy_then_remove(const files::Place& from, const fs::path& to) {
  Fd in;
  std::error_code ec = files::open_beneath(from.dir.get(), from.name, O_RDONLY, in);
  // Both the open and the unlink are relative to from.dir, so the source is found by name inside
  // that folder.
  return copy_then_unlink(std::move(in), ec, to,
                          [&] { return ::unlinkat(from.dir.get(), from.name.c_str(), 0) == 0; });
}

Result<fs::path> move_file(const fs::path& from, const fs::path& to) {
  struct stat st {};
  // The source must be a regular file; stat follows a symbolic link to its target.
  if (::stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return error("옮길 파일이 없습니다");
  if (::rename(from.c_str(), to.c_str()) == 0) return to;
  // rename cannot cross devices, so EXDEV switches to copy_then_remove.
  if (errno == EXDEV) return copy_then_remove(from, to);
  return error(map_io_error("옮기기", files::last_error()));
}

}  // namespace velquin::bigfile

#include "files/roots.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "common/format.h"
#include "common/random_name.h"
#include "files/io.h"
#include "files/tree.h"
#include "platform/paths.h"

namespace velquin::files {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBadPath = "경로가 올바르지 않습니다: {}";
constexpr std::string_view kUnknownRoot = "모르는 뿌리입니다: {}(doc · cache 만)";

// mtime_ms: whole seconds times 1000 plus the truncated milliseconds; 0
// before 1970.
std::uint64_t mtime_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0 || st.st_mtim.tv_nsec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000u +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000u;
}

std::uint64_t size_of(const struct stat& st) {
  return S_ISDIR(st.st_mode) || st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
}

std::error_code stat_path(const fs::path& p, struct stat& st, bool follow) {
  int rc = follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
  return rc == 0 ? std::error_code{} : last_error();
}

bool bad_component(std::string_view c) {
  return c.empty() || c == "." || c == ".." || c.find('\0') != std::string_view::npos ||
         c.find('\\') != std::string_view::npos;
}

}  // namespace

std::string map_io_error(std::string_view vpath, std::error_code ec) {
  if (is_not_found(ec)) return format_msg("파일이 없습니다: {}", vpath);
  return format_msg("파일 일을 하지 못했습니다({}): {}", vpath, ec.message());
}

Result<Roots> roots(const platform::PathResolver& paths) {
  auto data = paths.app_data_dir();
  if (!data) return error(format_msg("앱 자료 폴더를 찾지 못했습니다: {}", data.error()));
  auto cache = paths.app_cache_dir();
  if (!cache) return error(format_msg("앱 캐시 폴더를 찾지 못했습니다: {}", cache.error()));
  return Roots{*data / "doc", *cache};
}

fs::path temp_sibling(const fs::path& target) {
  return target.parent_path() / ("." + target.filename().string() + ".tmp-" + random_name(8));
}

Result<Target> Roots::resolve(std::string_view vpath) const {
  const std::size_t colon = vpath.find(':');
  if (colon == std::string_view::npos) return error(format_msg(kBadPath, vpath));
  const std::string_view root = vpath.substr(0, colon);
  Target t;
  if (root == "doc") {
    t.path = doc;
  } else if (root == "cache") {
    t.path = cache;
  } else {
    return error(format_msg(kUnknownRoot, root));
  }
  t.root = std::string(root);
  std::string_view rel = vpath.substr(colon + 1);
  if (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
  if (rel.empty()) {
    t.is_root = true;
    return t;
  }
  for (;;) {
    const std::size_t slash = rel.find('/');
    const std::string_view comp = rel.substr(0, slash);
    if (bad_component(comp)) return error(format_msg(kBadPath, vpath));
    t.path /= comp;
    // Missing components are fine (the operation may create them); a link
    // anywhere, the last component included, is not.
    struct stat st {};
    if (::lstat(t.path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return error(format_msg("심볼릭 링크를 지나는 경로는 받지 않습니다: {}", vpath));
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return t;
}

Result<Target> Roots::resolve_child(std::string_view vpath) const {
  auto t = resolve(vpath);
  if (t && t->is_root) return error(format_msg("뿌리 자체에는 할 수 없습니다: {}", vpath));
  return t;
}

Result<Info> Roots::info(std::string_view vpath) const {
  auto t = resolve(vpath);
  if (!t) return error(std::move(t).error());
  struct stat st {};
  if (auto ec = stat_path(t->path, st, true)) {
    if (is_not_found(ec)) return Info{};
    return error(map_io_error(vpath, ec));
  }
  return Info{true, size_of(st), mtime_ms(st)};
}

Result<std::vector<Entry>> Roots::list(std::string_view root) const {
  fs::path top;
  if (root == "doc") {
    top = doc;
  } else if (root == "cache") {
    top = cache;
  } else {
    return error(format_msg(kUnknownRoot, root));
  }
  std::vector<Entry> out;
  struct stat st {};
  if (stat_path(top, st, true) || !S_ISDIR(st.st_mode)) return out;

  // Pre-order walk with an explicit stack: a folder's subtree follows it
  // before its next sibling, however deep the tree is.
  struct Frame {
    fs::path dir;
    std::string prefix;
    std::vector<std::string> names;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.push_back({top, std::string(root) + ":", {}, 0});
  if (auto ec = read_names(top, stack.back().names))
    return error(map_io_error(stack.back().prefix, ec));
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.names.size()) {
      stack.pop_back();
      continue;
    }
    const std::string& name = f.names[f.next++];
    if (!valid_utf8(name)) continue;
    fs::path p = f.dir / name;
    if (auto ec = stat_path(p, st, false)) return error(map_io_error(f.prefix, ec));
    if (S_ISLNK(st.st_mode)) continue;
    std::string vpath = f.prefix;
    if (vpath.back() != ':') vpath += '/';
    vpath += name;
    if (S_ISDIR(st.st_mode)) {
      out.push_back({vpath, 0, mtime_ms(st), true});
      Frame sub{std::move(p), std::move(vpath), {}, 0};
      if (auto ec = read_names(sub.dir, sub.names)) return error(map_io_error(sub.prefix, ec));
      stack.push_back(std::move(sub));  // f is not used past this point
    } else {
      out.push_back({std::move(vpath), size_of(st), mtime_ms(st), false});
    }
  }
  return out;
}

Result<pelk::Bytes> Roots::read(std::string_view vpath) const {
  auto t = resolve_child(vpath);
  if (!t) return error(std::move(t).error());
  pelk::Bytes out;
  if (auto ec = read_whole(t->path, out)) return error(map_io_error(vpath, ec));
  return out;
}

Result<void> Roots::mkdir(std::string_view vpath) const {
  auto t = resolve(vpath);
  if (!t) return error(std::move(t).error());
  if (auto ec = make_dirs(t->path)) return error(map_io_error(vpath, ec));
  return {};
}

Result<void> Roots::write(std::string_view vpath, pelk::ByteView bytes, bool append) const {
  auto t = resolve_child(vpath);
  if (!t) return error(std::move(t).error());
  if (auto ec = make_dirs(t->path.parent_path())) return error(map_io_error(vpath, ec));
  if (append) {
    Fd fd;
    std::error_code ec = open_file(t->path, O_WRONLY | O_APPEND | O_CREAT, fd);
    if (!ec) ec = write_all(fd.get(), bytes);
    if (ec) return error(map_io_error(vpath, ec));
    return {};
  }
  if (auto ec = replace_file(t->path, temp_sibling(t->path), bytes))
    return error(map_io_error(vpath, ec));
  return {};
}

Result<void> Roots::remove(std::string_view vpath) const {
  auto t = resolve_child(vpath);
  if (!t) return error(std::move(t).error());
  struct stat st {};
  if (auto ec = stat_path(t->path, st, false)) {
    if (is_not_found(ec)) return {};
    return error(map_io_error(vpath, ec));
  }
  std::error_code ec;
  if (S_ISDIR(st.st_mode)) {
    ec = remove_tree(t->path);
  } else if (::unlink(t->path.c_str()) != 0) {
    ec = last_error();
  }
  if (ec) return error(map_io_error(vpath, ec));
  return {};
}

Result<void> Roots::rename(std::string_view from, std::string_view to) const {
  auto src = resolve_child(from);
  if (!src) return error(std::move(src).error());
  auto dst = resolve_child(to);
  if (!dst) return error(std::move(dst).error());
  struct stat st {};
  if (stat_path(src->path, st, false)) return error(format_msg("파일이 없습니다: {}", from));
  if (auto ec = make_dirs(dst->path.parent_path())) return error(map_io_error(to, ec));
  if (::rename(src->path.c_str(), dst->path.c_str()) != 0) {
    const std::error_code ec = last_error();
    return error(
        format_msg("옮기지 못했습니다({}:… → {}:…): {}", src->root, dst->root, ec.message()));
  }
  return {};
}

}  // namespace velquin::files

/*
 * Maps virtual paths of the form root:a/b onto the doc and cache folders and carries out file
 * operations inside them. resolve checks each component's text and lstats each step for a symbolic
 * link. walk then reopens the root by handle and descends with open_dir_beneath, so the real work
 * (open, stat, unlink, rename, write) runs relative to a held folder descriptor rather than a path
 * string. place and open build on walk, and every public operation starts from resolve or
 * resolve_child. Error codes become messages through map_io_error or link_error, with a link fault
 * from the walk tested first so it gets the link wording.
 */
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
#include "files/beneath.h"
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
  // For example, tv_sec 5 and tv_nsec 999999999 give 5000 + 999 = 5999; the sub-millisecond part
  // is dropped, not rounded.
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000u +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000u;
}

std::uint64_t size_of(const struct stat& st) {
  // A folder reports size 0 whatever st_size holds, and a negative st_size also becomes 0, so the
  // unsigned result never wraps.
  return S_ISDIR(st.st_mode) || st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
}

std::error_code stat_path(const fs::path& p, struct stat& st) {
  // This follows links. It is used only for a root folder itself in info, where a link is
  // accepted.
  return ::stat(p.c_str(), &st) == 0 ? std::error_code{} : last_error();
}

bool is_link_fault(std::error_code ec) {
  return ec == make_error_code(IoFault::link);
}

// An empty component comes from doubled or leading slashes. For example, "doc:a//b" splits into
// "a", "" and "b" and is refused.
bool bad_component(std::string_view c) {
  return c.empty() || c == "." || c == ".." || c.find('\0') != std::string_view::npos ||
         c.find('\\') != std::string_view::npos;
}

}  // namespace

std::string map_io_error(std::string_view vpath, std::error_code ec) {
  if (is_not_found(ec)) return format_msg("파일이 없습니다: {}", vpath);
  return format_msg("파일 일을 하지 못했습니다({}): {}", vpath, ec.message());
}

std::string link_error(std::string_view vpath) {
  return format_msg("심볼릭 링크를 지나는 경로는 받지 않습니다: {}", vpath);
}

Result<Roots> roots(const platform::PathResolver& paths) {
  auto data = paths.app_data_dir();
  if (!data) return error(format_msg("앱 자료 폴더를 찾지 못했습니다: {}", data.error()));
  auto cache = paths.app_cache_dir();
  if (!cache) return error(format_msg("앱 캐시 폴더를 찾지 못했습니다: {}", cache.error()));
  // doc is a "doc" subfolder of the app data folder, while cache is the cache folder itself.
  // Either lookup failing returns before a Roots is built.
  return Roots{*data / "doc", *cache};
}

// For example, "a.txt" gives ".a.txt.tmp-" followed by random_name(8). The leading dot and the
// suffix keep it apart from the real name in the same folder.
std::string temp_name(std::string_view name) {
  std::string out(".");
  out += name;
  out += ".tmp-";
  out += random_name(8);
  return out;
}

fs::path temp_sibling(const fs::path& target) {
  return target.parent_path() / temp_name(target.filename().native());
}

Result<Target> Roots::resolve(std::string_view vpath) const {
  // The split is at the first colon, so later colons belong to the relative path: "doc:a:b" is
  // root "doc" with the single component "a:b".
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
  // Only one trailing slash is dropped, so "doc:" and "doc:/" both name the root and "doc:notes/"
  // names notes. "doc:a//" keeps an empty last component and is refused.
  if (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
  if (rel.empty()) {
    t.is_root = true;
    return t;
  }
  // Each component is appended to path and parts before the lstat, so the check sees the prefix
  // built so far. doc:a/b checks <doc>/a, then <doc>/a/b. The root folder itself is never lstat'd
  // here.
  for (;;) {
    const std::size_t slash = rel.find('/');
    const std::string_view comp = rel.substr(0, slash);
    if (bad_component(comp)) return error(format_msg(kBadPath, vpath));
    t.path /= comp;
    t.parts.emplace_back(comp);
    // Missing components are fine (the operation may create them); a link
    // anywhere, the last component included, is not. The operations check
    // again as they go, through handles.
    struct stat st {};
    if (::lstat(t.path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return error(link_error(vpath));
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return t;
}

Result<Target> Roots::resolve_child(std::string_view vpath) const {
  auto t = resolve(vpath);
  // Only a successful root target is refused; errors and child targets pass through unchanged.
  if (t && t->is_root) return error(format_msg("뿌리 자체에는 할 수 없습니다: {}", vpath));
  return t;
}

std::error_code Roots::walk(const Target& t, Folders folders, Place& out) const {
  // Any root name other than "doc" selects cache. This relies on resolve having stored only one of
  // the two names.
  const fs::path& top = t.root == "doc" ? doc : cache;
  // The root folder itself is the program's own choice and may be a link.
  Fd root;
  std::error_code ec = open_file(top, O_PATH | O_DIRECTORY, root);
  // Only a missing root is created, and only under Folders::create; any other open failure is
  // returned as it is.
  if (ec && folders == Folders::create && is_not_found(ec)) {
    ec = make_dirs(top);
    if (!ec) ec = open_file(top, O_PATH | O_DIRECTORY, root);
  }
  if (ec) return ec;
  const std::span<const std::string> parts(t.parts);
  // Every component but the last is a folder to pass through. For doc:a/b/c, a and b are opened
  // beneath the root and c becomes out.name. parts must be non-empty, which resolve_child ensures.
  if (auto e = open_dir_beneath(root.get(), parts.first(parts.size() - 1), folders, out.dir))
    return e;
  out.name = t.parts.back();
  return {};
}

// The link check comes before `wording`, so a link fault gets link_error's message whichever
// wording the caller passes.
Result<Place> Roots::place(std::string_view vpath, Folders folders, IoWording wording) const {
  auto t = resolve_child(vpath);
  if (!t) return error(std::move(t).error());
  Place p;
  if (auto ec = walk(*t, folders, p)) {
    if (is_link_fault(ec)) return error(link_error(vpath));
    return error(wording(vpath, ec));
  }
  return p;
}

Result<Fd> Roots::open(std::string_view vpath, int flags, Folders folders,
                       IoWording wording) const {
  auto p = place(vpath, folders, wording);
  if (!p) return error(std::move(p).error());
  Fd fd;
  // Only the last component is opened, relative to the held folder handle, so a swap on the way
  // after walk cannot redirect it.
  if (auto ec = open_beneath(p->dir.get(), p->name, flags, fd)) {
    if (is_link_fault(ec)) return error(link_error(vpath));
    return error(wording(vpath, ec));
  }
  return fd;
}

// A target missing anywhere along its path yields a default Info (exists false, size and mtime 0)
// rather than an error.
Result<Info> Roots::info(std::string_view vpath) const {
  auto t = resolve(vpath);
  if (!t) return error(std::move(t).error());
  struct stat st {};
  std::error_code ec;
  if (t->is_root) {
    // The root is stat'd by path, following a link, since walk only handles child targets.
    ec = stat_path(t->path, st);
  } else {
    Place p;
    ec = walk(*t, Folders::existing, p);
    if (!ec) ec = stat_beneath(p.dir.get(), p.name, st);
    // A link found at the last component is turned into the link fault so that it reaches
    // link_error below.
    if (!ec && S_ISLNK(st.st_mode)) ec = make_error_code(IoFault::link);
  }
  if (is_not_found(ec)) return Info{};
  if (is_link_fault(ec)) return error(link_error(vpath));
  if (ec) return error(map_io_error(vpath, ec));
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
  // An absent root, or one that is no folder, lists as empty.
  Fd top_fd;
  if (open_file(top, O_RDONLY | O_DIRECTORY, top_fd)) return out;

  // Pre-order: a folder's subtree follows it before its next sibling.
  TreeWalk walk;
  const std::string top_label = std::string(root) + ":";
  if (auto ec = walk.start(std::move(top_fd), top_label)) return error(map_io_error(top_label, ec));
  while (!walk.done()) {
    TreeWalk::Level& level = walk.current();
    // Once a level's names are used up, the walk leaves it. The label is copied first because
    // leave pops the level that owns it.
    if (level.next == level.names.size()) {
      const std::string label = level.label;
      if (auto ec = walk.leave()) return error(map_io_error(label, ec));
      continue;
    }
    // The name is copied and next advanced before enter, which pushes onto the level stack and can
    // invalidate the `level` reference.
    const std::string name = level.names[level.next++];
    // Names that are not valid UTF-8 are skipped without error, along with anything below them.
    if (!valid_utf8(name)) continue;
    struct stat st {};
    if (auto ec = stat_beneath(walk.fd(), name, st)) return error(map_io_error(level.label, ec));
    if (S_ISLNK(st.st_mode)) continue;
    std::string vpath = level.label;
    if (vpath.back() != ':') vpath += '/';
    vpath += name;
    if (S_ISDIR(st.st_mode)) {
      // The folder's own entry is pushed before the walk enters it, which puts it ahead of its
      // contents in the list.
      out.push_back({vpath, 0, mtime_ms(st), true});
      if (auto ec = walk.enter(name, vpath)) return error(map_io_error(vpath, ec));
    } else {
      out.push_back({std::move(vpath), size_of(st), mtime_ms(st), false});
    }
  }
  return out;
}

Result<pelk::Bytes> Roots::read(std::string_view vpath) const {
  // Folders::existing means no folder is created on the way; a missing one fails through
  // map_io_error.
  auto fd = open(vpath, O_RDONLY, Folders::existing);
  if (!fd) return error(std::move(fd).error());
  pelk::Bytes out;
  if (auto ec = read_whole(fd->get(), out)) return error(map_io_error(vpath, ec));
  return out;
}

Result<void> Roots::mkdir(std::string_view vpath) const {
  auto t = resolve(vpath);
  if (!t) return error(std::move(t).error());
  if (t->is_root) {
    // For a root target, the whole real path is created with make_dirs, by path rather than
    // through handles.
    if (auto ec = make_dirs(t->path)) return error(map_io_error(vpath, ec));
    return {};
  }
  // The target is made like the folders on its way.
  Place p;
  std::error_code ec = walk(*t, Folders::create, p);
  Fd made;
  // The last component goes through the same open_dir_beneath call with Folders::create as the
  // folders above it, so it is made in the same way.
  if (!ec) ec = open_dir_beneath(p.dir.get(), std::span(&p.name, 1), Folders::create, made);
  if (is_link_fault(ec)) return error(link_error(vpath));
  if (ec) return error(map_io_error(vpath, ec));
  return {};
}

Result<void> Roots::write(std::string_view vpath, pelk::ByteView bytes, bool append) const {
  auto p = place(vpath, Folders::create);
  if (!p) return error(std::move(p).error());
  if (append) {
    Fd fd;
    // Append opens without truncating and creates the file if absent. A link at the name is
    // reported through link_error before anything is written.
    std::error_code ec = open_beneath(p->dir.get(), p->name, O_WRONLY | O_APPEND | O_CREAT, fd);
    if (is_link_fault(ec)) return error(link_error(vpath));
    if (!ec) ec = write_all(fd.get(), bytes);
    if (ec) return error(map_io_error(vpath, ec));
    return {};
  }
  // A whole-file write hands the held folder, the final name and a temporary name in that same
  // folder to replace_file_at.
  if (auto ec = replace_file_at(p->dir.get(), p->name, temp_name(p->name), bytes))
    return error(map_io_error(vpath, ec));
  return {};
}

Result<void> Roots::remove(std::string_view vpath) const {
  auto t = resolve_child(vpath);
  if (!t) return error(std::move(t).error());
  Place p;
  struct stat st {};
  std::error_code ec = walk(*t, Folders::existing, p);
  if (!ec) ec = stat_beneath(p.dir.get(), p.name, st);
  if (is_not_found(ec)) return {};  // nothing to delete
  if (!ec && S_ISLNK(st.st_mode)) ec = make_error_code(IoFault::link);
  if (!ec) {
    // Folders are removed with everything in them relative to the parent handle; anything else is
    // unlinked by name.
    if (S_ISDIR(st.st_mode)) {
      ec = remove_tree_at(p.dir.get(), p.name);
    } else if (::unlinkat(p.dir.get(), p.name.c_str(), 0) != 0) {
      ec = last_error();
    }
  }
  if (is_link_fault(ec)) return error(link_error(vpath));
  if (ec) return error(map_io_error(vpath, ec));
  return {};
}

Result<void> Roots::rename(std::string_view from, std::string_view to) const {
  auto src_t = resolve_child(from);
  if (!src_t) return error(std::move(src_t).error());
  auto dst_t = resolve_child(to);
  // Both paths are checked before anything is touched, so a bad destination leaves the source
  // untouched.
  if (!dst_t) return error(std::move(dst_t).error());
  Place src;
  struct stat st {};
  std::error_code ec = walk(*src_t, Folders::existing, src);
  if (!ec) ec = stat_beneath(src.dir.get(), src.name, st);
  if (!ec && S_ISLNK(st.st_mode)) ec = make_error_code(IoFault::link);
  if (is_link_fault(ec)) return error(link_error(from));
  // Any failure on the source other than a link, a permission error included, is reported as a
  // missing file.
  if (ec) return error(format_msg("파일이 없습니다: {}", from));
  Place dst;
  // The destination's folders are created only after the source has been found.
  if (auto e = walk(*dst_t, Folders::create, dst)) {
    if (is_link_fault(e)) return error(link_error(to));
    return error(map_io_error(to, e));
  }
  // renameat moves the entry between two held folder handles. Across volumes it fails with the
  // system's error instead of copying.
  if (::renameat(src.dir.get(), src.name.c_str(), dst.dir.get(), dst.name.c_str()) != 0) {
    const std::error_code e = last_error();
    return error(
        format_msg("옮기지 못했습니다({}:… → {}:…): {}", src_t->root, dst_t->root, e.message()));
  }
  return {};
}

}  // namespace velquin::files

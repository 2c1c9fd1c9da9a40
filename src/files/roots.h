// The two file roots the front end may touch, and virtual paths into them.
//
// A virtual path is a root name ("doc" or "cache"), a colon and a relative
// path with '/' between components: doc:notes/a.txt. "doc" is the data
// folder's "doc" folder, "cache" the cache folder itself. Resolving refuses
// any component that could leave the root ("", ".", "..", NUL, '\') and any
// symbolic link on the way.
//
// A path checked once can still be swapped for a link before it is used, so
// the operations act through handles: each opens the root folder, walks to
// the target's folder without following links (files/beneath.h) and does
// its work relative to that handle. A link met on the way at any step gets
// the same refusal as one met by resolve.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/result.h"
#include "files/beneath.h"
#include "files/io.h"
#include "pelk/bytes.h"

namespace velquin::platform {
class PathResolver;
}

namespace velquin::files {

// Target: a resolved virtual path.
struct Target {
  std::filesystem::path path;      // the real path
  std::string root;                // "doc" or "cache", as written
  bool is_root = false;            // the virtual path named the root folder itself
  std::vector<std::string> parts;  // the components below the root, in order
};

// Place: where a virtual path leads, as the handle of its folder (opened
// below the root without following a link) and its last component.
struct Place {
  Fd dir;
  std::string name;
};

// IoWording words a failed system call on a virtual path: map_io_error
// here, bigfile's own wording for the raw large-file commands.
using IoWording = std::string (*)(std::string_view vpath, std::error_code ec);

// Info: what fs_info reports; mtime in milliseconds since 1970 (0 when unknown).
struct Info {
  bool exists = false;
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
};

// Entry: one line of a listing.
struct Entry {
  std::string path;  // virtual path
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
  bool dir = false;
};

// map_io_error words a failed operation on a virtual path: "파일이 없습니다: {}"
// for a missing file, else "파일 일을 하지 못했습니다({}): {}".
std::string map_io_error(std::string_view vpath, std::error_code ec);

// link_error: "심볼릭 링크를 지나는 경로는 받지 않습니다: {}".
std::string link_error(std::string_view vpath);

// Roots: the two root folders. Built afresh per operation; nothing is created
// when it is built.
struct Roots {
  std::filesystem::path doc;
  std::filesystem::path cache;

  // resolve: the target of a virtual path; the root itself is allowed.
  [[nodiscard]] Result<Target> resolve(std::string_view vpath) const;
  // resolve_child: resolve, refusing the root itself. Every operation that
  // reads, writes, moves or deletes a file uses this one.
  [[nodiscard]] Result<Target> resolve_child(std::string_view vpath) const;

  // place: resolve_child, then the target's folder held open. With
  // Folders::create the root and the folders on the way are made. A link
  // on the way gives link_error; other failures are worded by `wording`.
  [[nodiscard]] Result<Place> place(std::string_view vpath, Folders folders,
                                    IoWording wording = map_io_error) const;
  // open: place, then the target opened with flags (O_NOFOLLOW added; a
  // link there gives link_error).
  [[nodiscard]] Result<Fd> open(std::string_view vpath, int flags, Folders folders,
                                IoWording wording = map_io_error) const;

  [[nodiscard]] Result<Info> info(std::string_view vpath) const;
  // list: every file and folder below the root named ("doc" or "cache"),
  // depth first, siblings in byte order of their names, symbolic links left
  // out; an absent root lists as empty. It succeeds whole or fails.
  [[nodiscard]] Result<std::vector<Entry>> list(std::string_view root) const;
  [[nodiscard]] Result<pelk::Bytes> read(std::string_view vpath) const;
  [[nodiscard]] Result<void> mkdir(std::string_view vpath) const;
  // write replaces the file's content in one step (append false) or appends
  // in place (append true); missing folders are created.
  [[nodiscard]] Result<void> write(std::string_view vpath, pelk::ByteView bytes, bool append) const;
  // remove deletes a file, or a folder with its contents; nothing there is fine.
  [[nodiscard]] Result<void> remove(std::string_view vpath) const;
  // rename moves a file or folder within one volume, creating the
  // destination's folders; it never copies.
  [[nodiscard]] Result<void> rename(std::string_view from, std::string_view to) const;

 private:
  // walk: the folder of a resolved child target, held open.
  std::error_code walk(const Target& t, Folders folders, Place& out) const;
};

// roots: the roots from the path resolver (data folder first, then cache).
[[nodiscard]] Result<Roots> roots(const platform::PathResolver& paths);

// temp_name: the temporary name of a whole-file replacement of the file
// `name`, ".<name>.tmp-<16 hex>", made in the same folder.
std::string temp_name(std::string_view name);
// temp_sibling: that name beside a path.
std::filesystem::path temp_sibling(const std::filesystem::path& target);

}  // namespace velquin::files

// Reaching files below a folder held open, never through a symbolic link.
//
// Checking each part of a path and then opening the path are two steps, and
// a local process can swap a checked folder for a link in between. Here
// every step starts from a handle: the kernel resolves the whole relative
// path with openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) where it offers
// that, and otherwise the walk opens one part at a time with
// openat(O_NOFOLLOW | O_DIRECTORY) from the handle of the part before. A
// link met on the way is the error IoFault::link; the names passed in are
// plain names (no "", ".", ".." and no '/').
#pragma once

#include <sys/stat.h>

#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "files/io.h"

namespace velquin::files {

enum class Folders {
  existing,  // a missing folder is an error
  create,    // missing folders are made (mode 0777 less umask)
};

// open_dir_beneath: the folder at parts below dir, as an O_PATH handle.
// With Folders::create a missing part is made, and a part that exists but
// is not a folder is EEXIST.
std::error_code open_dir_beneath(int dir, std::span<const std::string> parts, Folders folders,
                                 Fd& out);

// open_beneath: openat(dir, name, flags) that refuses a link at name.
std::error_code open_beneath(int dir, std::string_view name, int flags, Fd& out,
                             unsigned mode = 0666);

// stat_beneath: the entry's own metadata (a link is not followed).
std::error_code stat_beneath(int dir, std::string_view name, struct stat& st);

// use_openat2 turns the kernel's one-call resolution off (false) or back on
// where the kernel has it (true), so that tests can run the part-by-part
// walk on kernels that would never need it.
void use_openat2(bool on);

}  // namespace velquin::files

#include "files/tree.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "files/io.h"

namespace velquin::files {
namespace fs = std::filesystem;

namespace {

std::error_code lstat_path(const fs::path& p, struct stat& st) {
  return ::lstat(p.c_str(), &st) == 0 ? std::error_code{} : last_error();
}

}  // namespace

std::error_code read_names(const fs::path& dir, std::vector<std::string>& names) {
  names.clear();
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return last_error();
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) return last_error();
      break;
    }
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  // std::string compares as unsigned bytes: "B" < "a" < "a.txt" < "ab".
  std::stable_sort(names.begin(), names.end());
  return {};
}

std::error_code remove_tree(const fs::path& top) {
  struct Frame {
    fs::path dir;
    std::vector<std::string> names;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.push_back({top, {}, 0});
  if (auto ec = read_names(top, stack.back().names)) return ec;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.names.size()) {
      if (::rmdir(f.dir.c_str()) != 0 && errno != ENOENT) return last_error();
      stack.pop_back();
      continue;
    }
    fs::path p = f.dir / f.names[f.next++];
    struct stat st {};
    if (auto ec = lstat_path(p, st)) {
      if (is_not_found(ec)) continue;
      return ec;
    }
    if (S_ISDIR(st.st_mode)) {
      Frame sub{p, {}, 0};
      if (auto ec = read_names(p, sub.names)) return ec;
      stack.push_back(std::move(sub));
    } else if (::unlink(p.c_str()) != 0 && errno != ENOENT) {
      return last_error();
    }
  }
  return {};
}

}  // namespace velquin::files

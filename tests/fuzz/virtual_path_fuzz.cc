// Virtual paths: never a crash; a resolved path is its root joined with
// plain components (none empty, ".", "..", or holding NUL, '/' or '\'),
// and resolve_child refuses exactly the roots themselves. The roots are
// empty folders made once, so resolving looks at real (absent) files.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "files/roots.h"

namespace {

const velquin::files::Roots& roots() {
  static const velquin::files::Roots r = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velquin-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) __builtin_trap();
    const std::filesystem::path top = tmpl;
    std::filesystem::create_directories(top / "doc");
    std::filesystem::create_directories(top / "cache");
    return velquin::files::Roots{top / "doc", top / "cache"};
  }();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view vpath(reinterpret_cast<const char*>(data), size);
  const velquin::files::Roots& r = roots();
  auto t = r.resolve(vpath);
  auto child = r.resolve_child(vpath);
  if (!t) {
    if (child) __builtin_trap();
    return 0;
  }
  if (child.has_value() == t->is_root) __builtin_trap();
  std::filesystem::path want = t->root == "doc" ? r.doc : r.cache;
  if (t->root != vpath.substr(0, vpath.find(':'))) __builtin_trap();
  if (t->is_root != t->parts.empty()) __builtin_trap();
  for (const std::string& p : t->parts) {
    if (p.empty() || p == "." || p == ".." ||
        p.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
      __builtin_trap();
    want /= p;
  }
  if (want != t->path) __builtin_trap();
  return 0;
}

// Folder trees: sorted listings, depth-first walks and removal, all without
// recursion and without following symbolic links.
//
// A walk holds one folder handle at a time, so however deep the tree, it
// needs one descriptor and a constant amount of stack. It goes down by name
// from the handle it holds (never through a link) and back up through "..",
// checked to be the very folder it came down from: a folder moved away
// mid-walk ends the walk (IoFault::moved) instead of leading it elsewhere.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "files/io.h"

namespace velquin::files {

// read_names: the raw names in dir (without "." and ".."), sorted byte by
// byte. The folder is closed before returning.
std::error_code read_names(const std::filesystem::path& dir, std::vector<std::string>& names);
// read_names_at: the same for a folder held open (an O_PATH handle will do).
std::error_code read_names_at(int dir, std::vector<std::string>& names);

// remove_tree deletes a folder and everything below it; links inside are
// removed, never followed, and a link at top itself is not a folder
// (ENOTDIR or ELOOP). An entry that vanishes below top is no error; a
// missing top is (ENOENT), for the caller to judge.
std::error_code remove_tree(const std::filesystem::path& top);
// remove_tree_at: the same for the folder `name` inside the folder dir.
std::error_code remove_tree_at(int dir, std::string_view name);

// TreeWalk: the stack of a depth-first walk. Each level is a folder with
// its sorted names and the next one to visit; only the deepest is open.
class TreeWalk {
 public:
  struct Level {
    std::string name;   // the folder's name in its parent ("" for the top)
    std::string label;  // the caller's name for it (a virtual path, say)
    std::vector<std::string> names;
    std::size_t next = 0;
    dev_t dev = 0;
    ino_t ino = 0;
  };

  // start: the walk's top, a folder handle opened for reading (adopted).
  std::error_code start(Fd top, std::string label);
  bool done() const { return levels_.empty(); }
  Level& current() { return levels_.back(); }
  // fd: the handle of the current (deepest) folder.
  int fd() const { return fd_.get(); }
  // enter: the folder `name` in the current one becomes current.
  std::error_code enter(const std::string& name, std::string label);
  // leave: the current folder's parent becomes current again (the walk is
  // done after leaving the top).
  std::error_code leave();

 private:
  std::vector<Level> levels_;
  Fd fd_;
};

}  // namespace velquin::files

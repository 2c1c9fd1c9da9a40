/*
 * Tests for Roots, which maps paths of the form "root:relative" onto a TestApp's doc and cache
 * folders and carries out file operations there. Each test gets a fresh TestApp with its own
 * temporary home and a Roots built from its two folders. Files are set up with std::filesystem
 * directly, and the tests check what resolve, info, list, read, write, remove, rename and mkdir
 * report. Errors are compared as whole strings, so the wording of each message is part of what is
 * checked.
 */
#include "files/roots.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files/test_app.h"

namespace velquin::files {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// Member order matters: app comes first, so its constructor has set the environment and created
// the temporary home before r and doc are initialised from app.doc() and app.cache().
class RootsTest : public ::testing::Test {
 protected:
  test::TestApp app;
  Roots r{app.doc(), app.cache()};
  fs::path doc = app.doc();
};

TEST_F(RootsTest, ResolveTable) {
  // The explicit length of 7 keeps the embedded NUL, which a plain literal would cut off after
  // "doc:a".
  const std::string nul_inside("doc:a\0b", 7);
  struct Case {
    std::string vpath;
    const char* rel;   // relative real path under the root ("" for the root itself)
    const char* root;  // expected root, or nullptr when refused
    std::string err;   // expected error when refused
  } cases[] = {
      {"doc:", "", "doc", ""},
      {"doc:/", "", "doc", ""},
      {"cache:", "", "cache", ""},
      {"cache:/", "", "cache", ""},
      {"doc:a", "a", "doc", ""},
      {"doc:a/", "a", "doc", ""},
      {"doc:a/b/c.txt", "a/b/c.txt", "doc", ""},
      {"doc:a:b", "a:b", "doc", ""},
      {"doc:with space/x y", "with space/x y", "doc", ""},
      {"cache:한글/파일.bin", "한글/파일.bin", "cache", ""},
      {"doc:...", "...", "doc", ""},
      {"doc:a//", nullptr, nullptr, "경로가 올바르지 않습니다: doc:a//"},
      {"doc://a", nullptr, nullptr, "경로가 올바르지 않습니다: doc://a"},
      {"doc:/a", nullptr, nullptr, "경로가 올바르지 않습니다: doc:/a"},
      {"doc:a//b", nullptr, nullptr, "경로가 올바르지 않습니다: doc:a//b"},
      {"doc:a/./b", nullptr, nullptr, "경로가 올바르지 않습니다: doc:a/./b"},
      {"doc:a/../b", nullptr, nullptr, "경로가 올바르지 않습니다: doc:a/../b"},
      {"doc:..", nullptr, nullptr, "경로가 올바르지 않습니다: doc:.."},
      {"doc:.", nullptr, nullptr, "경로가 올바르지 않습니다: doc:."},
      {"doc:a\\b", nullptr, nullptr, "경로가 올바르지 않습니다: doc:a\\b"},
      {nul_inside, nullptr, nullptr, "경로가 올바르지 않습니다: " + nul_inside},
      {"no-colon/a", nullptr, nullptr, "경로가 올바르지 않습니다: no-colon/a"},
      {"", nullptr, nullptr, "경로가 올바르지 않습니다: "},
      {"Doc:a", nullptr, nullptr, "모르는 뿌리입니다: Doc(doc · cache 만)"},
      {"docs:a", nullptr, nullptr, "모르는 뿌리입니다: docs(doc · cache 만)"},
      {"tmp:a", nullptr, nullptr, "모르는 뿌리입니다: tmp(doc · cache 만)"},
      {":a", nullptr, nullptr, "모르는 뿌리입니다: (doc · cache 만)"},
      {"/etc/passwd:x", nullptr, nullptr, "모르는 뿌리입니다: /etc/passwd(doc · cache 만)"},
  };
  // An accepted path must resolve to base/rel, with is_root set only when rel is empty.
  // resolve_child must then agree on the path, or refuse the root itself with its own message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vpath);
    auto t = r.resolve(c.vpath);
    if (c.root == nullptr) {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error(), c.err);
      continue;
    }
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->root, c.root);
    // The root name picks the expected base, so "cache:한글/파일.bin" must land at app.cache() /
    // "한글/파일.bin".
    const fs::path base = std::string(c.root) == "doc" ? app.doc() : app.cache();
    // *c.rel checks the first character: an empty rel means the root itself, so "doc:/" must give
    // exactly app.doc() with no extra component.
    EXPECT_EQ(t->path, *c.rel ? base / c.rel : base);
    EXPECT_EQ(t->is_root, *c.rel == 0);
    auto child = r.resolve_child(c.vpath);
    if (t->is_root) {
      ASSERT_FALSE(child);
      EXPECT_EQ(child.error(), "뿌리 자체에는 할 수 없습니다: " + c.vpath);
    } else {
      ASSERT_TRUE(child);
      EXPECT_EQ(child->path, t->path);
    }
  }
}

// The bare root, with or without its slash, is refused by read, write, remove and both sides of
// rename. info and mkdir still accept it.
TEST_F(RootsTest, RootItselfRefusedByChildOperations) {
  for (const char* vpath : {"doc:", "doc:/", "cache:"}) {
    const std::string want = std::string("뿌리 자체에는 할 수 없습니다: ") + vpath;
    EXPECT_EQ(r.read(vpath).error(), want);
    EXPECT_EQ(r.write(vpath, {}, false).error(), want);
    EXPECT_EQ(r.remove(vpath).error(), want);
    EXPECT_EQ(r.rename(vpath, "doc:x").error(), want);
    EXPECT_EQ(r.rename("doc:x", vpath).error(), want);
    EXPECT_TRUE(r.info(vpath));
    EXPECT_TRUE(r.mkdir(vpath));
  }
  // Both root folders exist after mkdir was called on the bare roots.
  EXPECT_TRUE(fs::is_directory(app.doc()));
  EXPECT_TRUE(fs::is_directory(app.cache()));
}

// Three link shapes are tested: a folder link inside the root, a dangling link, and a link to a
// folder outside the root used as a middle component. Every operation refuses each path with the
// same message, which names the given path.
TEST_F(RootsTest, SymbolicLinksAreRefusedAnywhere) {
  fs::create_directories(doc / "real");
  write_text(doc / "real/f", "x");
  fs::create_directory_symlink(doc / "real", doc / "x");
  fs::create_symlink("/nonexistent/target", doc / "dangling");
  fs::create_directories(doc / "a");
  fs::create_directory_symlink("/etc", doc / "a/etc");
  // "doc:x/missing/deeper" shows that a link is refused even when the components after it do not
  // exist.
  const char* refused[] = {"doc:x",        "doc:x/",    "doc:x/f",         "doc:x/missing/deeper",
                           "doc:dangling", "doc:a/etc", "doc:a/etc/passwd"};
  for (const char* vpath : refused) {
    SCOPED_TRACE(vpath);
    const std::string want = std::string("심볼릭 링크를 지나는 경로는 받지 않습니다: ") + vpath;
    EXPECT_EQ(r.resolve(vpath).error(), want);
    EXPECT_EQ(r.info(vpath).error(), want);
    EXPECT_EQ(r.read(vpath).error(), want);
    EXPECT_EQ(r.write(vpath, pelk::as_bytes("y"), false).error(), want);
    EXPECT_EQ(r.remove(vpath).error(), want);
  }
  // A link ahead of a bad component is met first: components go in order.
  EXPECT_EQ(r.resolve("doc:x/..").error(), "심볼릭 링크를 지나는 경로는 받지 않습니다: doc:x/..");
  // The refused write through doc:x/f must not have reached the real file behind the link.
  EXPECT_EQ(read_text(doc / "real/f"), "x");

  // list steps over links: x and dangling do not appear, and a/etc is not entered, so only a, real
  // and real/f are listed.
  auto listed = r.list("doc");
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> paths;
  for (const Entry& e : *listed) paths.push_back(e.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"doc:a", "doc:real", "doc:real/f"}));
}

// A missing path is a success with exists false and size and mtime 0, not an error.
TEST_F(RootsTest, InfoOfFileFolderAndMissing) {
  auto missing = r.info("doc:nothing/here");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->exists);
  EXPECT_EQ(missing->size, 0u);
  EXPECT_EQ(missing->mtime, 0u);

  write_text(doc / "f.txt", "12345");
  // times[0] is the access time and times[1] the modification time. mtime is the modification time
  // in milliseconds: 1700000000 s and 987654321 ns give 1700000000987, with the sub-millisecond
  // part dropped.
  const timespec times[2] = {{1700000000, 123456789}, {1700000000, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (doc / "f.txt").c_str(), times, 0), 0);
  auto f = r.info("doc:f.txt");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->exists);
  EXPECT_EQ(f->size, 5u);
  EXPECT_EQ(f->mtime, 1700000000987u);

  fs::create_directories(doc / "d");
  auto d = r.info("doc:d");
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->exists);
  EXPECT_EQ(d->size, 0u);
  EXPECT_GT(d->mtime, 0u);

  // A modification time 5 s before the epoch is reported as 0.
  const timespec old[2] = {{-5, 0}, {-5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (doc / "f.txt").c_str(), old, 0), 0);
  EXPECT_EQ(r.info("doc:f.txt")->mtime, 0u);

  // A file where a folder is expected is a failure, not "missing".
  EXPECT_EQ(r.info("doc:f.txt/x").error(),
            "파일 일을 하지 못했습니다(doc:f.txt/x): Not a directory");
}

// The listing is pre-order with siblings sorted by byte value, so "B" (0x42) comes before any
// lowercase name. Folder a's children come right after a and before "a.txt", and folders report
// size 0.
TEST_F(RootsTest, ListingOrderAndFields) {
  EXPECT_TRUE(r.list("doc")->empty());  // before the root exists
  fs::create_directories(doc / "b");
  fs::create_directories(doc / "a");
  write_text(doc / "a/z", "zz");
  write_text(doc / "a/y", "y");
  write_text(doc / "c", "ccc");
  for (const char* n : {"B", "a.txt", "ab"}) write_text(doc / n, "");
  // The name ending in byte 0xFF is not valid UTF-8. It is missing from the expected list, so the
  // listing leaves it out without failing.
  write_text(doc / std::string("bad\xff", 4), "not UTF-8");

  auto listed = r.list("doc");
  ASSERT_TRUE(listed) << listed.error();
  struct Want {
    const char* path;
    std::uint64_t size;
    bool dir;
  } want[] = {{"doc:B", 0, false},   {"doc:a", 0, true},      {"doc:a/y", 1, false},
              {"doc:a/z", 2, false}, {"doc:a.txt", 0, false}, {"doc:ab", 0, false},
              {"doc:b", 0, true},    {"doc:c", 3, false}};
  ASSERT_EQ(listed->size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ((*listed)[i].path, want[i].path);
    EXPECT_EQ((*listed)[i].size, want[i].size) << want[i].path;
    EXPECT_EQ((*listed)[i].dir, want[i].dir) << want[i].path;
    EXPECT_GT((*listed)[i].mtime, 0u);
  }
  EXPECT_TRUE(r.list("cache")->empty());
  // list takes a bare root name. A trailing colon, a relative part, the wrong case or an empty
  // name each count as an unknown root.
  for (const char* bad : {"doc:", "cache:x", "Doc", ""})
    EXPECT_EQ(r.list(bad).error(), std::string("모르는 뿌리입니다: ") + bad + "(doc · cache 만)");
}

// One unreadable subfolder makes the whole list call fail, naming that folder, instead of
// returning a partial listing.
TEST_F(RootsTest, UnreadableFolderFailsTheWholeListing) {
  fs::create_directories(doc / "a/locked");
  write_text(doc / "a/locked/f", "");
  write_text(doc / "b", "");
  fs::permissions(doc / "a/locked", fs::perms::none);
  const std::string want = "파일 일을 하지 못했습니다(doc:a/locked): Permission denied";
  // Permission bits do not stop a process with effective uid 0, so in that case the check runs in
  // a forked child that drops its ids.
  if (::geteuid() != 0) {
    EXPECT_EQ(r.list("doc").error(), want);
  } else {
    // Root reads every folder: list as an unprivileged user in a child.
    fs::permissions(app.home(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The group is dropped first, because setgid would no longer be permitted once the uid has
      // changed. Exit code 2 marks a failed switch, 1 a wrong result.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      auto got = r.list("doc");
      ::_exit(!got && got.error() == want ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // Restoring owner access lets TestApp's remove_all clean up the locked folder.
  fs::permissions(doc / "a/locked", fs::perms::owner_all);
}

// A tree far deeper than a recursive walk could take on a small stack.
TEST_F(RootsTest, DeepTreeListsInPreOrderOnASmallStack) {
  // This builds 1500 nested "d" folders, and rel becomes "d/d/…/d" with the same depth for the
  // deepest expected path.
  constexpr int kDepth = 1500;
  fs::path p = doc;
  std::string rel;
  for (int i = 0; i < kDepth; ++i) {
    p /= "d";
    rel += i ? "/d" : "d";
  }
  ASSERT_EQ(::system(("mkdir -p '" + p.string() + "'").c_str()), 0);
  write_text(doc / "e", "");

  // Job carries the Roots pointer in and the result out. out starts as an error, so a thread that
  // never ran fails the later assertion.
  struct Job {
    const Roots* r;
    Result<std::vector<Entry>> out = error("not run");
  } job{&r};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // With a 256 KiB stack, list must finish a walk 1500 levels deep.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t t;
  ASSERT_EQ(pthread_create(
                &t, &attr,
                [](void* arg) -> void* {
                  auto* j = static_cast<Job*>(arg);
                  j->out = j->r->list("doc");
                  return nullptr;
                },
                &job),
            0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  ASSERT_TRUE(job.out) << job.out.error();
  // There are kDepth folders plus the file e. Pre-order puts the whole chain first: the shallowest
  // at index 0, the deepest at kDepth-1, and e last because "d" sorts before "e".
  ASSERT_EQ(job.out->size(), static_cast<std::size_t>(kDepth + 1));
  EXPECT_EQ(job.out->front().path, "doc:d");
  EXPECT_EQ((*job.out)[kDepth - 1].path, "doc:" + rel);
  EXPECT_EQ(job.out->back().path, "doc:e");
  // remove must also take down the full-depth tree.
  EXPECT_TRUE(r.remove("doc:d"));
  EXPECT_FALSE(fs::exists(doc / "d"));
}

// With append false, the file is replaced whole: the longer second text fully overwrites the
// first. The loop then checks that no ".tmp-" file is left beside the target.
TEST_F(RootsTest, WholeFileWriteCreatesFoldersAndLeavesNoTemporary) {
  ASSERT_TRUE(r.write("doc:new/dir/f", pelk::as_bytes("one"), false));
  EXPECT_EQ(read_text(doc / "new/dir/f"), "one");
  ASSERT_TRUE(r.write("doc:new/dir/f", pelk::as_bytes("two!"), false));
  EXPECT_EQ(read_text(doc / "new/dir/f"), "two!");
  for (const auto& e : fs::directory_iterator(doc / "new/dir"))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  // The data root's parent need not exist either.
  ASSERT_TRUE(r.write("cache:x", pelk::as_bytes(""), false));
  // Writing cache:x creates the cache root and its missing parents.
  EXPECT_TRUE(fs::is_regular_file(app.cache() / "x"));
}

// Writing a file over an existing folder fails. Afterwards doc must hold only d, so the failed
// replacement left no temporary behind.
TEST_F(RootsTest, FailedReplacementRemovesItsTemporary) {
  fs::create_directories(doc / "d/inner");
  auto w = r.write("doc:d", pelk::as_bytes("data"), false);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "파일 일을 하지 못했습니다(doc:d): Is a directory");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(doc)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"d"});
}

// With append true, the first write creates the folders and the file, and later writes add to the
// end. An empty append succeeds and changes nothing.
TEST_F(RootsTest, AppendCreatesThenExtends) {
  ASSERT_TRUE(r.write("doc:log/a.txt", pelk::as_bytes("ab"), true));
  ASSERT_TRUE(r.write("doc:log/a.txt", pelk::as_bytes("cd"), true));
  ASSERT_TRUE(r.write("doc:log/a.txt", {}, true));
  EXPECT_EQ(read_text(doc / "log/a.txt"), "abcd");
}

TEST_F(RootsTest, ReadWholeFile) {
  write_text(doc / "f", std::string(200000, 'q'));
  auto b = r.read("doc:f");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->size(), 200000u);
  // A missing file gets its own message, distinct from other read failures such as reading a
  // folder.
  EXPECT_EQ(r.read("doc:nope").error(), "파일이 없습니다: doc:nope");
  fs::create_directories(doc / "d");
  EXPECT_EQ(r.read("doc:d").error(), "파일 일을 하지 못했습니다(doc:d): Is a directory");
}

TEST_F(RootsTest, DeleteFilesFoldersAndMissing) {
  // Removing a missing path succeeds, even when its parent folder is missing too.
  EXPECT_TRUE(r.remove("doc:missing/deep"));
  write_text(doc / "f", "");
  EXPECT_TRUE(r.remove("doc:f"));
  EXPECT_FALSE(fs::exists(doc / "f"));

  // Links inside a deleted folder are removed, never followed.
  const fs::path outside = app.home() / "outside";
  write_text(outside / "keep", "keep");
  write_text(doc / "tree/sub/f", "x");
  // A folder link and a file link inside the tree both point outside it. Removing the tree deletes
  // the links themselves and leaves outside/keep intact.
  fs::create_directory_symlink(outside, doc / "tree/sub/link");
  fs::create_symlink(outside / "keep", doc / "tree/file-link");
  EXPECT_TRUE(r.remove("doc:tree"));
  EXPECT_FALSE(fs::exists(doc / "tree"));
  EXPECT_EQ(read_text(outside / "keep"), "keep");
}

// rename creates the destination's parent folders and replaces an existing file. A missing source
// gets the not-found message. On the same file system, folders also move between roots.
TEST_F(RootsTest, RenameCreatesFoldersAndNamesMissingSource) {
  write_text(doc / "a", "A");
  ASSERT_TRUE(r.rename("doc:a", "doc:x/y/a"));
  EXPECT_EQ(read_text(doc / "x/y/a"), "A");
  EXPECT_EQ(r.rename("doc:a", "doc:b").error(), "파일이 없습니다: doc:a");
  write_text(doc / "b", "B");
  ASSERT_TRUE(r.rename("doc:x/y/a", "doc:b"));  // replaces
  EXPECT_EQ(read_text(doc / "b"), "A");
  ASSERT_TRUE(r.rename("doc:x", "cache:moved-folder"));  // same volume: folders move too
  EXPECT_TRUE(fs::is_directory(app.cache() / "moved-folder/y"));
}

// With cache on another volume, rename fails with the system's cross-device error. The message
// shows only the root names with an ellipsis, not the relative paths, and the source stays in
// place.
TEST_F(RootsTest, RenameAcrossVolumesFailsNamingOnlyTheRoots) {
  test::OtherVolume vol(app.home());
  // The test is skipped when OtherVolume could use neither /dev/shm on a separate device nor a
  // tmpfs mount.
  if (vol.path().empty()) GTEST_SKIP() << "no second volume";
  Roots split{doc, vol.path() / "cache"};
  write_text(doc / "secret/name.txt", "x");
  auto m = split.rename("doc:secret/name.txt", "cache:other/name.txt");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "옮기지 못했습니다(doc:… → cache:…): Invalid cross-device link");
  EXPECT_EQ(read_text(doc / "secret/name.txt"), "x");
}

// mkdir creates missing ancestors and accepts an existing folder, even with a trailing slash. A
// file already at the path is an error.
TEST_F(RootsTest, MkdirMakesAncestorsAndAcceptsExisting) {
  ASSERT_TRUE(r.mkdir("doc:a/b/c"));
  ASSERT_TRUE(r.mkdir("doc:a/b/c/"));
  EXPECT_TRUE(fs::is_directory(doc / "a/b/c"));
  write_text(doc / "f", "");
  EXPECT_EQ(r.mkdir("doc:f").error(), "파일 일을 하지 못했습니다(doc:f): File exists");
}

}  // namespace
}  // namespace velquin::files

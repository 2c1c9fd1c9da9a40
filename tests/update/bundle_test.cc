/*
 * Tests the package installer. unpack_package, find_app_folder and install_package are fed
 * gzip-compressed tar archives built from Member lists, and each test checks either the resulting
 * tree or the exact error text. A fixture supplies a temporary folder and a good member list for
 * an app named "app" with the desktop entry named after kBundle. The failure tests also compare
 * the tree before and after each install, to show that a refused package changes nothing.
 */
#include "update/bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include "update/package.h"
#include "update/release_server.h"

namespace velquin::update {
namespace {

namespace fs = std::filesystem;
using test::Member;
using K = test::Member::Kind;

// The bundle id; the expected errors show that it names the desktop entry
// share/applications/test.bundle.desktop.
constexpr const char* kBundle = "test.bundle";

// The whole file as a string; a file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// snapshot: every entry under root with its kind and content, to show that
// a folder stayed exactly as it was.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Keys are paths relative to root. Links are recorded by their target and not followed, folders
  // as "/" and files by content, so two maps compare equal only when the kind and content of every
  // entry match.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink())
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      out[rel] = "/";
    else
      out[rel] = slurp(it->path());
  }
  return out;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Sorted so that comparisons do not depend on directory order.
  std::sort(out.begin(), out.end());
  return out;
}

// The extra members come after the base ones in the archive. The duplicate and hard-link cases
// depend on this, since only earlier entries exist when a later one is unpacked.
std::vector<Member> with(std::vector<Member> base, std::vector<Member> extra) {
  base.insert(base.end(), extra.begin(), extra.end());
  return base;
}

// One refused package: a label for the case, its members and the exact error expected.
struct BadPackage {
  const char* label;
  std::vector<Member> members;
  std::string error;
};

class Bundle : public ::testing::Test {
 protected:
  // The tag becomes the text the script prints: with "new", bin/app holds "#!/bin/sh\necho new\n".
  std::vector<Member> good(const std::string& tag = "new") const {
    return test::app_members("app", kBundle, tag);
  }
  test::TempDir dir_;
};

TEST_F(Bundle, UnpacksFilesFoldersAndLinksThatStayInside) {
  const fs::path into = dir_.path() / "into";
  fs::create_directory(into);
  auto members = with(good(), {
                                  {"./bin/setuid", K::file, "x", 04777},
                                  {"./lib/libx.so.1", K::file, "lib", 0644},
                                  {"./lib/libx.so", K::symlink, "libx.so.1"},
                                  {"./bin/same", K::hardlink, "./bin/app"},
                                  {"./share/doc/", K::folder, "", 0777},
                              });
  // The package is unpacked into a folder that already exists and is empty.
  auto r = unpack_package(test::tar_gz(members), into);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(slurp(into / "bin/app"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(fs::read_symlink(into / "lib/libx.so"), "libx.so.1");
  // Reading through the link reaches the file's content, so the relative target resolved inside
  // the folder.
  EXPECT_EQ(slurp(into / "lib/libx.so"), "lib");
  EXPECT_TRUE(fs::equivalent(into / "bin/same", into / "bin/app"));
  struct stat st {};
  ASSERT_EQ(::stat((into / "bin/setuid").c_str(), &st), 0);
  // Mode 04777 comes out as 0755: the set-id bits and write access for group and others are
  // dropped, and the execute bits stay.
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // no set-id bits, nothing writable by others
  ASSERT_EQ(::stat((into / "bin/app").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(Bundle, RefusesUnsafeOrBrokenPackages) {
  // The cases cover paths that leave the folder, links whose targets leave it, writing through a
  // link, entries that collide with an earlier one, hard links to anything but an earlier file,
  // and other member kinds; "File exists" is the text for EEXIST.
  const std::vector<BadPackage> cases = {
      {"absolute", with(good(), {{"/tmp/x", K::file, "x"}}),
       "Invalid package: /tmp/x: absolute path"},
      {"dot-dot", with(good(), {{"./share/../../x", K::file, "x"}}),
       "Invalid package: ./share/../../x: \"..\" in the path"},
      {"dot-dot inside", with(good(), {{"bin/../bin/x", K::file, "x"}}),
       "Invalid package: bin/../bin/x: \"..\" in the path"},
      {"absolute link", with(good(), {{"./lib/l", K::symlink, "/etc/passwd"}}),
       "Invalid package: ./lib/l: a link leaving the folder"},
      {"link up", with(good(), {{"./lib/l", K::symlink, "../../outside"}}),
       "Invalid package: ./lib/l: a link leaving the folder"},
      {"link to the folder above", with(good(), {{"./up", K::symlink, ".."}}),
       "Invalid package: ./up: a link leaving the folder"},
      {"write through a link",
       with(good(), {{"./lib", K::symlink, "bin"}, {"./lib/x", K::file, "x"}}),
       "Invalid package: ./lib/x: lib is not a folder"},
      {"replace a file with a link", with(good(), {{"./bin/app", K::symlink, "other"}}),
       "Invalid package: ./bin/app: File exists"},
      {"duplicate file", with(good(), {{"./bin/app", K::file, "again", 0755}}),
       "Invalid package: ./bin/app: File exists"},
      {"hard link to nothing", with(good(), {{"./bin/h", K::hardlink, "./bin/none"}}),
       "Invalid package: ./bin/h: a hard link to something other than a file before it"},
      {"hard link out", with(good(), {{"./bin/h", K::hardlink, "../etc/passwd"}}),
       "Invalid package: ./bin/h: a hard link to something other than a file before it"},
      {"fifo", with(good(), {{"./bin/pipe", K::fifo, ""}}),
       "Invalid package: ./bin/pipe: neither a file, a folder nor a link"},
  };
  // Each case unpacks into a fresh folder of its own, so what an earlier case left behind cannot
  // change a later result.
  for (const BadPackage& c : cases) {
    const fs::path into = dir_.path() / c.label;
    fs::create_directory(into);
    auto r = unpack_package(test::tar_gz(c.members), into);
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.error(), c.error) << c.label;
  }
  const fs::path into = dir_.path() / "not-gzip";
  fs::create_directory(into);
  // Plain text, not gzip; the test fixes only the prefix of the error.
  pelk::Bytes text = {'h', 'e', 'l', 'l', 'o'};
  auto r = unpack_package(text, into);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Invalid package: ")) << r.error();
}

TEST_F(Bundle, FindsOnlyInstalledApplicationFolders) {
  const fs::path app = dir_.path() / "opt/velquin";
  test::make_app_folder(app, "app", kBundle, "old");
  // The executable's path is passed in; root comes back as the folder above its bin folder, and
  // executable comes back relative to that root.
  auto found = find_app_folder(app / "bin/app", kBundle);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->root, app);
  EXPECT_EQ(found->executable, "bin/app");

  // Prefixes shared with other programs or with the user's data.
  auto shared = [&](const std::string& name, const fs::path& extra) {
    const fs::path p = dir_.path() / name;
    test::make_app_folder(p, "app", kBundle, "old");
    fs::create_directories((p / extra).parent_path());
    std::ofstream(p / extra) << "x";
    return p;
  };
  const fs::path usr = shared("usr", "include/stdio.h");
  const fs::path scripts = shared("scripts", "bin/backup.sh");
  const fs::path data = shared("data", "share/keyrings/login.keyring");
  const fs::path apps = shared("apps", "share/applications/other.desktop");
  // bare has a bin folder but no desktop entry.
  const fs::path bare = dir_.path() / "bare";
  fs::create_directories(bare / "bin");
  struct Case {
    fs::path exe;
    std::string error;
  };
  // The error texts show the checks. The executable must sit in a bin folder, the folder must hold
  // the desktop entry, and a foreign entry is named whether it is at top level (include) or deeper
  // (bin/backup.sh, share/keyrings, the other desktop file).
  const Case cases[] = {
      {app / "app", "Not an installed application folder: " + (app / "app").string() +
                        " is not in a bin folder"},
      {"bin/app", "Not an installed application folder: bin/app is not in a bin folder"},
      {bare / "bin/app", "Not an installed application folder: " + bare.string() +
                             " has no share/applications/test.bundle.desktop"},
      {usr / "bin/app",
       "Not an installed application folder: " + usr.string() + " also holds include"},
      {scripts / "bin/app",
       "Not an installed application folder: " + scripts.string() + " also holds bin/backup.sh"},
      {data / "bin/app",
       "Not an installed application folder: " + data.string() + " also holds share/keyrings"},
      {apps / "bin/app", "Not an installed application folder: " + apps.string() +
                             " also holds share/applications/other.desktop"},
  };
  for (const Case& c : cases) {
    auto r = find_app_folder(c.exe, kBundle);
    ASSERT_FALSE(r) << c.exe;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(Bundle, InstallSwapsTheFolderInWhole) {
  const fs::path parent = dir_.path() / "opt";
  const fs::path app = parent / "velquin";
  test::make_app_folder(app, "app", kBundle, "old");
  fs::create_directories(app / "share/doc");
  std::ofstream(app / "share/doc/only-in-old") << "x";
  // The package adds a file the old folder lacks, and the old folder has one the package lacks, so
  // a merge would keep both.
  auto pkg = test::tar_gz(with(good("new"), {{"./share/doc/only-in-new", K::file, "y"}}));
  auto r = install_package(pkg, app / "bin/app", kBundle);
  ASSERT_TRUE(r) << r.error();
  // The result is the path of the installed executable, the same path that was passed in.
  EXPECT_EQ(*r, app / "bin/app");
  EXPECT_EQ(slurp(app / "bin/app"), "#!/bin/sh\necho new\n");
  EXPECT_TRUE(fs::exists(app / "share/doc/only-in-new"));
  EXPECT_FALSE(fs::exists(app / "share/doc/only-in-old"));
  // Nothing is left beside it: neither the unpacked copy nor the old folder.
  EXPECT_EQ(names_in(parent), std::vector<std::string>{"velquin"});
}

TEST_F(Bundle, FailedInstallLeavesTheFolderWhole) {
  const fs::path parent = dir_.path() / "opt";
  const fs::path app = parent / "velquin";
  test::make_app_folder(app, "app", kBundle, "old");
  // Taken once and compared after every case, so each refused install must leave the folder
  // exactly as it was.
  const auto before = snapshot(app);
  auto no_x = good();
  // The test expects member 2 of good() to be bin/app; without its execute bits the package counts
  // as having no executable.
  no_x[2].mode = 0644;
  auto no_entry = good();
  // Likewise, member 5 is expected to be the desktop entry.
  no_entry.erase(no_entry.begin() + 5);
  // A member list for another app name lacks bin/app. An empty list gets the same error as a
  // missing executable, which is checked before the desktop entry.
  const std::vector<BadPackage> cases = {
      {"dot-dot", with(good(), {{"../x", K::file, "x"}}),
       "Invalid package: ../x: \"..\" in the path"},
      {"no executable", test::app_members("other", kBundle, "new"),
       "Invalid package: it has no executable bin/app"},
      {"not executable", no_x, "Invalid package: it has no executable bin/app"},
      {"no desktop entry", no_entry,
       "Invalid package: it has no share/applications/test.bundle.desktop"},
      {"empty", {}, "Invalid package: it has no executable bin/app"},
  };
  for (const BadPackage& c : cases) {
    auto r = install_package(test::tar_gz(c.members), app / "bin/app", kBundle);
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.error(), c.error) << c.label;
    EXPECT_EQ(snapshot(app), before) << c.label;
    EXPECT_EQ(names_in(parent), std::vector<std::string>{"velquin"}) << c.label;
  }
}

}  // namespace
}  // namespace velquin::update

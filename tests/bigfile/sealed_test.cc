// The file encryption commands and the Downloads placement, with the real
// core holder over an in-memory secret store.
#include "bigfile/sealed.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <set>
#include <thread>

#include "bigfile/downloads.h"
#include "core_module/core_state.h"
#include "core_module/error_text.h"
#include "download/temp_dir.h"
#include "files/test_app.h"
#include "vault/memory_store.h"

namespace velquin::bigfile {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::json_of;
using test::read_text;
using test::write_text;

// place_of: a file as move_into takes it, its folder opened by path.
files::Place place_of(const fs::path& p) {
  files::Place out;
  (void)files::open_file(p.parent_path(), O_PATH | O_DIRECTORY, out.dir);
  // The name stays relative to the opened parent folder in dir, which is how move_into takes its
  // source.
  out.name = p.filename();
  return out;
}

class PlacementTest : public ::testing::Test {
 protected:
  // Clearing XDG_DOWNLOAD_DIR and pointing XDG_CONFIG_HOME inside the test home leave no outside
  // setting to choose the folder, so every test expects Downloads at downloads_dir().
  PlacementTest() {
    ::unsetenv("XDG_DOWNLOAD_DIR");
    ::setenv("XDG_CONFIG_HOME", (app_.home() / "config").c_str(), 1);
    core_ = std::make_shared<core_module::CoreState>(std::make_shared<vault::MemoryStore>());
    (void)app_.state().manage(core_);
    // handle_ is left empty when the core cannot be locked; SealOpenRoundTrip asserts that it is
    // not.
    auto guard = core_->lock_core();
    handle_ = guard ? (*guard)->create_content_key() : "";
  }
  fs::path downloads_dir() const { return app_.home() / "home" / "Downloads"; }
  ipc::CommandResult call(ipc::CommandFn fn, const char* cmd, const Json& args) {
    return app_.call(fn, cmd, args);
  }

  test::TestApp app_;
  std::shared_ptr<core_module::CoreState> core_;
  std::string handle_;
};

// Each round writes a fresh source, since a successful move consumes it. The same requested name
// then yields report.pdf, report (1).pdf and report (2).pdf in turn, each holding its own round's
// text.
TEST_F(PlacementTest, MoveNumbersRepeatedNames) {
  const char* want[] = {"report.pdf", "report (1).pdf", "report (2).pdf"};
  for (const char* w : want) {
    write_text(app_.doc() / "a.bin", w);
    auto r = call(move_to_downloads, "move_to_downloads",
                  {{"path", "doc:a.bin"}, {"name", "report.pdf"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(json_of(r), (downloads_dir() / w).string());
    EXPECT_EQ(read_text(downloads_dir() / w), w);
    EXPECT_FALSE(fs::exists(app_.doc() / "a.bin"));
  }
}

// The Downloads folder is made on demand, and the name is cleaned rather than refused.
// '../../x/.hidden' becomes '___.._x_.hidden': each slash and the two leading dots turn to
// underscores, so the file lands directly inside the folder.
TEST_F(PlacementTest, MoveCreatesTheFolderAndCleansTheName) {
  ASSERT_FALSE(fs::exists(downloads_dir()));
  write_text(app_.doc() / "a.bin", "x");
  auto r = call(move_to_downloads, "move_to_downloads",
                {{"path", "doc:a.bin"}, {"name", "../../x/.hidden"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json_of(r), (downloads_dir() / "___.._x_.hidden").string());
}

// A folder and a missing path both get the same refusal text.
TEST_F(PlacementTest, MoveRefusals) {
  fs::create_directories(app_.doc() / "folder");
  struct {
    const char* path;
    std::string want;
  } cases[] = {
      {"doc:folder", "옮길 파일이 없습니다"},
      {"doc:missing", "옮길 파일이 없습니다"},
  };
  for (const auto& c : cases) {
    auto r = call(move_to_downloads, "move_to_downloads", {{"path", c.path}, {"name", "n"}});
    EXPECT_EQ(error_of(r), c.want) << c.path;
  }
  // The root itself is refused by the resolver, before any folder is made.
  auto r = call(move_to_downloads, "move_to_downloads", {{"path", "doc:"}, {"name", "n"}});
  EXPECT_FALSE(r);
  EXPECT_FALSE(fs::exists(downloads_dir()));
}

// A plain file standing where the Downloads folder belongs makes creating the folder fail.
// rfind(prefix, 0) == 0 checks that the error starts with the prefix, and the source file is left
// in place.
TEST_F(PlacementTest, DownloadsFolderCannotBeMade) {
  write_text(downloads_dir(), "a file where the folder should be");
  write_text(app_.doc() / "a.bin", "x");
  auto r = call(move_to_downloads, "move_to_downloads", {{"path", "doc:a.bin"}, {"name", "n"}});
  EXPECT_EQ(error_of(r).rfind("파일 일을 하지 못했습니다(내려받기 폴더): ", 0), 0u) << error_of(r);
  EXPECT_TRUE(fs::exists(app_.doc() / "a.bin"));
}

// With HOME empty there is no folder to resolve, and the failure carries its own prefix.
TEST_F(PlacementTest, NoHomeFolder) {
  ::setenv("HOME", "", 1);
  write_text(app_.doc() / "a.bin", "x");
  auto r = call(move_to_downloads, "move_to_downloads", {{"path", "doc:a.bin"}, {"name", "n"}});
  EXPECT_EQ(error_of(r).rfind("내려받기 폴더를 찾지 못했습니다: ", 0), 0u) << error_of(r);
}

// A dangling link already named r.txt counts as a taken name, so the file lands at r (1).txt and
// nothing is created through the link at its target.
TEST_F(PlacementTest, DanglingLinkIsNeverFollowed) {
  fs::create_directories(downloads_dir());
  fs::path outside = app_.home() / "outside.txt";
  fs::create_symlink(outside, downloads_dir() / "r.txt");
  write_text(app_.doc() / "a.bin", "x");
  auto r = call(move_to_downloads, "move_to_downloads", {{"path", "doc:a.bin"}, {"name", "r.txt"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json_of(r), (downloads_dir() / "r (1).txt").string());
  EXPECT_FALSE(fs::exists(outside));
}

// Eight threads place eight sources under one name at once through move_into. Each must end at its
// own distinct path holding its own contents, so no placement overwrites another.
TEST_F(PlacementTest, RacingPlacementsEndInDifferentFiles) {
  constexpr int kN = 8;
  for (int i = 0; i < kN; ++i)
    write_text(app_.doc() / ("f" + std::to_string(i)), std::to_string(i));
  std::vector<std::thread> threads;
  std::vector<std::string> got(kN);
  for (int i = 0; i < kN; ++i)
    threads.emplace_back([&, i] {
      auto r =
          move_into(place_of(app_.doc() / ("f" + std::to_string(i))), downloads_dir(), "same.txt");
      got[i] = r ? r->string() : r.error();
    });
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(got.begin(), got.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kN));
  for (int i = 0; i < kN; ++i) EXPECT_EQ(read_text(got[i]), std::to_string(i));
}

// The test skips when no second volume is available. The file must end at the requested name with
// its contents, and the source is gone afterwards.
TEST_F(PlacementTest, MoveAcrossVolumesCopies) {
  test::OtherVolume vol(app_.home());
  if (vol.path().empty()) GTEST_SKIP() << "no second volume";
  write_text(vol.path() / "src.bin", "across");
  auto r = move_into(place_of(vol.path() / "src.bin"), downloads_dir(), "a.bin");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, downloads_dir() / "a.bin");
  EXPECT_EQ(read_text(*r), "across");
  EXPECT_FALSE(fs::exists(vol.path() / "src.bin"));
}

// Encrypt returns the sealed file's size and decrypt returns the plaintext size. The cache folder
// is made first because the output folder has to exist already.
TEST_F(PlacementTest, SealOpenRoundTrip) {
  ASSERT_FALSE(handle_.empty());
  std::string plain(200000, 'p');
  fs::create_directories(app_.cache());
  write_text(app_.doc() / "plain.bin", plain);
  auto sealed =
      call(core_encrypt_file, "core_encrypt_file",
           {{"handle", handle_}, {"input", "doc:plain.bin"}, {"output", "cache:v.sealed"}});
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(json_of(sealed), fs::file_size(app_.cache() / "v.sealed"));
  fs::create_directories(app_.doc() / "out");
  auto opened =
      call(core_decrypt_file, "core_decrypt_file",
           {{"handle", handle_}, {"input", "cache:v.sealed"}, {"output", "doc:out/p.bin"}});
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(json_of(opened), plain.size());
  EXPECT_EQ(read_text(app_.doc() / "out" / "p.bin"), plain);
}

// Output into a folder that does not exist fails with core_error_text(19), and no part of the
// missing path is created.
TEST_F(PlacementTest, EncryptIntoMissingFolderFailsWithoutMakingIt) {
  write_text(app_.doc() / "plain.bin", "x");
  auto r =
      call(core_encrypt_file, "core_encrypt_file",
           {{"handle", handle_}, {"input", "doc:plain.bin"}, {"output", "doc:no/such/v.sealed"}});
  EXPECT_EQ(error_of(r), core_module::core_error_text(19));
  EXPECT_FALSE(fs::exists(app_.doc() / "no"));
}

// A missing output is reported with the argument error naming the key and the command, and an
// input naming only the cache: root is refused.
TEST_F(PlacementTest, CoreFileArgumentsAndPaths) {
  auto r = call(core_encrypt_file, "core_encrypt_file", {{"handle", handle_}, {"input", "doc:a"}});
  EXPECT_EQ(error_of(r).rfind("invalid args `output` for command `core_encrypt_file`", 0), 0u)
      << error_of(r);
  r = call(core_decrypt_file, "core_decrypt_file",
           {{"handle", handle_}, {"input", "cache:"}, {"output", "doc:x"}});
  EXPECT_FALSE(r);
}

// Unsealing does not consume its input: two calls with one name give note.txt, then note (1).txt,
// each holding the plaintext, and v.sealed remains.
TEST_F(PlacementTest, UnsealIntoDownloads) {
  write_text(app_.doc() / "plain.bin", "secret words");
  ASSERT_TRUE(call(core_encrypt_file, "core_encrypt_file",
                   {{"handle", handle_}, {"input", "doc:plain.bin"}, {"output", "doc:v.sealed"}}));
  for (const char* want : {"note.txt", "note (1).txt"}) {
    auto r = call(core_unseal_to_downloads, "core_unseal_to_downloads",
                  {{"handle", handle_}, {"sealed", "doc:v.sealed"}, {"name", "note.txt"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(json_of(r), (downloads_dir() / want).string());
    EXPECT_EQ(read_text(downloads_dir() / want), "secret words");
  }
  EXPECT_TRUE(fs::exists(app_.doc() / "v.sealed"));
}

// A handle the fixture never created fails with core_error_text(4). The Downloads folder exists by
// then but holds no file, and the sealed input is unchanged byte for byte.
TEST_F(PlacementTest, UnsealWithUnknownHandleLeavesNothing) {
  write_text(app_.doc() / "plain.bin", "secret words");
  ASSERT_TRUE(call(core_encrypt_file, "core_encrypt_file",
                   {{"handle", handle_}, {"input", "doc:plain.bin"}, {"output", "doc:v.sealed"}}));
  auto before = read_text(app_.doc() / "v.sealed");
  auto r =
      call(core_unseal_to_downloads, "core_unseal_to_downloads",
           {{"handle", std::string(32, '0')}, {"sealed", "doc:v.sealed"}, {"name", "note.txt"}});
  EXPECT_EQ(error_of(r), core_module::core_error_text(4));
  ASSERT_TRUE(fs::is_directory(downloads_dir()));
  EXPECT_TRUE(fs::is_empty(downloads_dir()));
  EXPECT_EQ(read_text(app_.doc() / "v.sealed"), before);
}

// Valid UTF-8 passes through unchanged. A stray byte becomes U+FFFD (EF BF BD), and a three-byte
// sequence cut after two bytes yields two replacement characters.
TEST(PathText, IllFormedBytesBecomeReplacementCharacters) {
  EXPECT_EQ(path_text("/a/사진.jpg"), "/a/사진.jpg");
  EXPECT_EQ(path_text("/a/\xff"
                      "b"),
            "/a/\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(path_text("/a/\xea\xb0"), "/a/\xEF\xBF\xBD\xEF\xBF\xBD");
}

// place_picked removes the cache file in all three cases shown. With no destination it returns an
// empty optional; with one it moves the contents there and returns that path. When the destination
// folder does not exist it fails, yet the cache file is still gone.
TEST(PlacePicked, ConsumesTheCacheFile) {
  test::TempDir dir;
  write_text(dir.path() / "c1", "one");
  auto r = place_picked(dir.path() / "c1", std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  EXPECT_FALSE(fs::exists(dir.path() / "c1"));

  write_text(dir.path() / "c2", "two");
  r = place_picked(dir.path() / "c2", dir.path() / "picked.txt");
  ASSERT_TRUE(r);
  EXPECT_EQ(**r, dir.path() / "picked.txt");
  EXPECT_EQ(read_text(dir.path() / "picked.txt"), "two");

  write_text(dir.path() / "c3", "three");
  r = place_picked(dir.path() / "c3", dir.path() / "no" / "such" / "x");
  EXPECT_FALSE(r);
  EXPECT_FALSE(fs::exists(dir.path() / "c3"));
}

}  // namespace
}  // namespace velquin::bigfile

/*
 * Checks the name helpers. clean_name turns any input into one file name, split_name splits a name
 * at its last stop, and unique_name finds a free path in a folder. Each UniqueName test gets a
 * fresh TempDir, and touch() creates the names that must count as taken.
 */
#include "download/names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "download/temp_dir.h"

namespace velquin::download {
namespace {

namespace fs = std::filesystem;

struct CleanCase {
  const char* what;
  std::string in;
  std::string out;
};

std::string rep(std::size_t n, std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(CleanName, Table) {
  // Whitespace, ASCII or not, is trimmed from both ends, and an empty result becomes "file". Each
  // control byte or C1 character, slash, backslash and leading stop becomes one underscore, so
  // "../../etc/passwd" gives "___.._etc_passwd".
  const CleanCase cases[] = {
      {"plain", "report.pdf", "report.pdf"},
      {"empty", "", "file"},
      {"three spaces", "   ", "file"},
      {"tab and line feed", "\t\n", "file"},
      {"slash and backslash", "a/b\\c", "a_b_c"},
      {"nul", std::string("a\0b", 3), "a_b"},
      {"nul alone", std::string("\0", 1), "_"},
      {"escape",
       "a\x1b"
       "b",
       "a_b"},
      {"escape alone", "\x1b", "_"},
      {"delete",
       "a\x7f"
       "b",
       "a_b"},
      {"next line inside",
       "a\xc2\x85"
       "b",
       "a_b"},
      {"c1 end",
       "a\xc2\x9f"
       "b",
       "a_b"},
      {"no-break space inside",
       "a\xc2\xa0"
       "b",
       "a\xc2\xa0"
       "b"},
      {"no-break space at ends",
       "\xc2\xa0"
       "ab\xc2\xa0",
       "ab"},
      {"ideographic space at ends",
       "\xe3\x80\x80"
       "ab\xe3\x80\x80",
       "ab"},
      {"two full stops", "..", "__"},
      {"one full stop", ".", "_"},
      {"dot env", ".env", "_env"},
      {"three leading stops", "...x.txt", "___x.txt"},
      {"inner stops stay", "a..b", "a..b"},
      {"space before dots", " ..", "__"},
      {"space before dot env", " .env", "_env"},
      {"parent path", "../../etc/passwd", "___.._etc_passwd"},
      {"hangul", "사진.jpg", "사진.jpg"},
      {"malformed byte kept",
       "a\xff"
       "b",
       "a\xff"
       "b"},
      {"exactly 200", rep(196, "a") + ".pdf", rep(196, "a") + ".pdf"},
      {"201 is cut", rep(197, "a") + ".pdf", rep(196, "a") + ".pdf"},
      {"300 bytes", rep(296, "a") + ".pdf", rep(196, "a") + ".pdf"},
      {"three-byte letters", rep(84, "가"), rep(66, "가")},
      {"extension over 200", "x." + rep(210, "b"), "." + rep(210, "b")},
      {"cut keeps last stop", rep(150, "a") + "." + rep(100, "b") + ".gz",
       rep(150, "a") + "." + rep(46, "b") + ".gz"},
  };
  // A cut keeps 200 bytes and the extension. 197 a's plus ".pdf" lose one a, and 84 three-byte
  // letters (252 bytes) become 66 (198 bytes), so no letter is split. The stem is cut from its
  // end, and an extension longer than 200 bytes stays whole.
  for (const auto& c : cases) EXPECT_EQ(clean_name(c.in), c.out) << c.what;
}

// Names made only of stops, slashes and whitespace still give a non-empty name with no slash and
// no leading stop.
TEST(CleanName, NeverLeavesItsFolder) {
  const char* hostile[] = {"..", ".", "../x", "/", "//", "\\..\\", " .. ", "\t..\n", "a/../../b"};
  for (const char* h : hostile) {
    std::string c = clean_name(h);
    EXPECT_FALSE(c.empty());
    EXPECT_NE(c, ".");
    EXPECT_NE(c, "..");
    EXPECT_EQ(c.find('/'), std::string::npos) << h;
    EXPECT_NE(c.front(), '.') << h;
  }
}

// The extension starts at the last stop, unless that stop is the first byte. A trailing stop on
// its own counts as the extension.
TEST(SplitName, StemAndExtension) {
  struct {
    const char* in;
    const char* stem;
    const char* ext;
  } cases[] = {
      {"archive.tar.gz", "archive.tar", ".gz"},
      {".profile", ".profile", ""},
      {"notes", "notes", ""},
      {"a.", "a", "."},
  };
  for (const auto& c : cases) {
    NameParts p = split_name(c.in);
    EXPECT_EQ(p.stem, c.stem) << c.in;
    EXPECT_EQ(p.ext, c.ext) << c.in;
  }
}

class UniqueName : public ::testing::Test {
 protected:
  // A one-byte file of that name is enough for unique_name to see the name as taken.
  void touch(const std::string& name) { std::ofstream(dir_.path() / name) << "x"; }
  test::TempDir dir_;
};

TEST_F(UniqueName, FreeNameIsKept) {
  EXPECT_EQ(unique_name(dir_.path(), "photo.jpg"), dir_.path() / "photo.jpg");
}

// The number goes between split_name's stem and extension. A name with no extension just gets the
// suffix.
TEST_F(UniqueName, NumbersBeforeTheExtension) {
  touch("photo.jpg");
  EXPECT_EQ(unique_name(dir_.path(), "photo.jpg"), dir_.path() / "photo (1).jpg");
  touch("photo (1).jpg");
  EXPECT_EQ(unique_name(dir_.path(), "photo.jpg"), dir_.path() / "photo (2).jpg");
  touch("archive.tar.gz");
  EXPECT_EQ(unique_name(dir_.path(), "archive.tar.gz"), dir_.path() / "archive.tar (1).gz");
  touch("notes");
  EXPECT_EQ(unique_name(dir_.path(), "notes"), dir_.path() / "notes (1)");
}

// Counting starts at 1 and takes the first free number.
TEST_F(UniqueName, FirstGapAfterTheTakenOnes) {
  touch("a.txt");
  touch("a (1).txt");
  touch("a (2).txt");
  EXPECT_EQ(unique_name(dir_.path(), "a.txt"), dir_.path() / "a (3).txt");
}

// The plain name is always tried first.
TEST_F(UniqueName, NumberedNameDoesNotHideTheFreeOriginal) {
  touch("a (1).txt");
  EXPECT_EQ(unique_name(dir_.path(), "a.txt"), dir_.path() / "a.txt");
}

// The name is cleaned first, and a folder takes its name just as a file does.
TEST_F(UniqueName, CleansTheName) {
  EXPECT_EQ(unique_name(dir_.path(), "../x"), dir_.path() / "___x");
  fs::create_directory(dir_.path() / "sub");
  EXPECT_EQ(unique_name(dir_.path(), "sub"), dir_.path() / "sub (1)");
}

// A link whose target is missing leaves its own name free.
TEST_F(UniqueName, DanglingLinkCountsAsFree) {
  fs::create_symlink(dir_.path() / "nowhere", dir_.path() / "link.txt");
  EXPECT_EQ(unique_name(dir_.path(), "link.txt"), dir_.path() / "link.txt");
}

}  // namespace
}  // namespace velquin::download

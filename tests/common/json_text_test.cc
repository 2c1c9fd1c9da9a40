// json_parse and json_dump against the JSON library they stand in for:
// the same values (kinds of numbers and key order included), the same
// refusals, the same bytes out. A table of the cases that matter, then
// many generated values and texts mutated byte by byte.
#include "common/json_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace velquin {
namespace {

// same: equal values of equal kinds, objects in the same key order.
bool same(const Json& a, const Json& b) {
  // Kinds are compared first so that 1 and 1.0, or a signed and an unsigned 7, count as different
  // even where == would equate them.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      // Both objects are walked side by side; the size check above keeps j in range, and comparing
      // keys pair by pair makes a different member order a mismatch.
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i.key() != j.key() || !same(i.value(), j.value())) return false;
      }
      return true;
    }
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::number_float: {
      const double x = a.get<double>(), y = b.get<double>();
      // Bitwise comparison: -0.0 and 0.0 differ, and a NaN matches a NaN with the same bits, where
      // == would say the opposite in both cases.
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    default:
      // The kinds already match here, so == compares null, booleans, integers, strings and binary
      // by value.
      return a == b;
  }
}

// expect_parse_matches: json_parse agrees with the library on text.
void expect_parse_matches(const std::string& text) {
  // With no callback and exceptions off, the library returns a discarded value instead of throwing
  // on refused text.
  const Json want = Json::parse(text, nullptr, false);
  const std::optional<Json> got = json_parse(text);
  // ASSERT returns from this helper on a disagreement, so *got is read only when both parsers
  // accepted.
  ASSERT_EQ(got.has_value(), !want.is_discarded()) << testing::PrintToString(text);
  if (got) {
    EXPECT_TRUE(same(*got, want)) << testing::PrintToString(text) << " gave " << got->dump();
  }
}

// written: what json_write puts on a stream.
std::string written(const Json& v) {
  char* text = nullptr;
  std::size_t size = 0;
  // open_memstream gives a growing in-memory FILE; text and size are settled only when the stream
  // is flushed or closed, hence fclose before copying, and the buffer is freed afterwards.
  std::FILE* f = ::open_memstream(&text, &size);
  EXPECT_TRUE(json_write(f, v));
  std::fclose(f);
  std::string out(text, size);
  std::free(text);
  return out;
}

void expect_dump_matches(const Json& v) {
  // The reference bytes: compact with no indent, non-ASCII written as is, and invalid UTF-8
  // replaced rather than thrown on; json_dump and json_write must both match them exactly.
  const std::string want = v.dump(-1, ' ', false, Json::error_handler_t::replace);
  EXPECT_EQ(json_dump(v), want);
  EXPECT_EQ(written(v), want);
}

TEST(JsonText, ParseTable) {
  const std::string cases[] = {
      // Values of every kind, and the kinds numbers take.
      "null",
      "true",
      "false",
      "0",
      "-0",
      "7",
      "-7",
      "1.5",
      "-0.0",
      "1e3",
      "1E+3",
      "2e-3",
      "123456789012345678",
      "-123456789012345678",
      "1234567890123456789",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "100000000000000000000000000000",
      "1e308",
      "1e309",
      "-1e309",
      "0.000001",
      "\"\"",
      "[]",
      "{}",
      " \t\r\n[ 1 , 2 ]\n",
      "{\"a\":1,\"b\":[true,false,null],\"c\":{\"d\":\"e\"}}",
      "[[[[[[[[[[]]]]]]]]]]",
      "{\"a\":1,\"a\":2}",
      "{\"b\":1,\"a\":2,\"b\":3}",
      // Strings: escapes, UTF-8, surrogates.
      "\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t\"",
      "\"\\u0000\"",
      "\"\\u00e9\\u20AC\"",
      "\"\\ud83d\\ude00\"",
      "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
      "\"\x7f\"",
      "\"\\ud83d\"",
      "\"\\ude00\"",
      "\"\\ud83d\\u0041\"",
      "\"\\ud83dx\"",
      "\"\\u12\"",
      "\"\\u12g4\"",
      "\"\\x\"",
      "\"\x01\"",
      "\"\t\"",
      "\"\xc3\"",
      "\"\xc0\x80\"",
      "\"\xed\xa0\x80\"",
      "\"\xf4\x90\x80\x80\"",
      "\"\xe0\x80\xaf\"",
      "\"\xff\"",
      "\"abc",
      "\"abc\\",
      // Refused texts.
      "",
      " ",
      "nul",
      "nulls",
      "tru",
      "True",
      "01",
      "-01",
      "1.",
      ".5",
      "-",
      "+1",
      "1e",
      "1e+",
      "0x10",
      "[1,]",
      "[,1]",
      "[1 2]",
      "{\"a\"}",
      "{\"a\":}",
      "{a:1}",
      "{\"a\":1,}",
      "[",
      "]",
      "{",
      "}",
      "[1]]",
      "{}{}",
      "\"a\"\"b\"",
      "[1] x",
      "NaN",
      "Infinity",
      std::string("[1,\0 2]", 7),
      std::string("\"a\0b\"", 5),
      // A byte-order mark at the start only.
      "\xef\xbb\xbf[1]",
      "\xef\xbb[1]",
      " \xef\xbb\xbf[1]",
      "\xef\xbb\xbf",
  };
  // Both parsers must accept or refuse each text alike, and accepted texts must give the same
  // kinds and key order.
  for (const std::string& c : cases) expect_parse_matches(c);
}

TEST(JsonText, DumpTable) {
  const Json cases[] = {
      nullptr,
      true,
      Json(-1),
      Json(std::uint64_t{18446744073709551615u}),
      Json(0.1),
      Json(1e300),
      Json(-0.0),
      Json(std::nan("")),
      Json("plain"),
      Json("\"\\\b\f\n\r\t\x01\x1f\x7f"),
      Json("\xc3\xa9 \xf0\x9f\x98\x80"),
      Json("bad \xc3 \xff\xfe end \xe2\x82"),
      Json("\xed\xa0\x80 surrogate"),
      Json(std::string("nul \0 inside", 12)),
      Json::array(),
      Json::object(),
      Json::parse(R"({"b":[1,{"c":null}],"a":"x","é":[[]]})"),
      Json::binary({1, 2, 3}),
  };
  for (const Json& c : cases) expect_dump_matches(c);
}

TEST(JsonText, DepthLimit) {
  // The second argument caps nesting: [[[1]]] opens three levels, so a cap of 3 accepts it while 2
  // refuses it and [[[]]] alike.
  EXPECT_TRUE(json_parse("[[[1]]]", 3));
  EXPECT_FALSE(json_parse("[[[1]]]", 2));
  EXPECT_FALSE(json_parse("[[[]]]", 2));
  EXPECT_TRUE(json_parse("[[],[],{}]", 2));
  // Without a limit, depth costs no stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::optional<Json> parsed = json_parse(deep);
  ASSERT_TRUE(parsed);
  std::size_t depth = 0;
  // Steps into element 0 while the array has one, counting each level; the innermost empty array
  // is counted, then the break ends the walk.
  for (const Json* v = &*parsed; v->is_array(); v = v->empty() ? nullptr : &(*v)[0]) {
    ++depth;
    if (v->empty()) break;
  }
  EXPECT_EQ(depth, 100000u);
}

TEST(JsonText, LongStringsAcrossWordBoundaries) {
  // Specials at every position relative to the eight-byte steps.
  for (std::size_t len = 0; len < 40; ++len) {
    for (const char* special : {"\"", "\\\\", "\x01", "\xc3\xa9", "\xc3", "\x7f"}) {
      // A step of 3 over lengths 0 to 39 lands each special at every offset modulo 8; for length
      // 10 it goes in at 0, 3, 6 and 9.
      for (std::size_t at = 0; at <= len; at += 3) {
        std::string s(len, 'a');
        s.insert(at, special);
        expect_dump_matches(Json(s));
        expect_parse_matches("\"" + s + "\"");
      }
    }
  }
  std::string big(5'000'003, 'Q');
  // Index 4,999,999 is 7 modulo 8, so the '+' sits on the last byte of an eight-byte step and
  // three more bytes follow it.
  big[4'999'999] = '+';
  const std::optional<Json> parsed = json_parse("[\"" + big + "\"]");
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)[0].get_ref<const std::string&>(), big);
  EXPECT_EQ(json_dump(*parsed), "[\"" + big + "\"]");
  EXPECT_EQ(written(*parsed), "[\"" + big + "\"]");
}

// random_value: a value of every kind, strings of any bytes.
Json random_value(std::mt19937& rng, int depth) {
  // From depth 4 on, only kinds 0 to 5, the scalars, can be drawn, so containers nest at most four
  // deep.
  std::uniform_int_distribution<int> kind(0, depth > 3 ? 5 : 7);
  std::uniform_int_distribution<int> byte(0, 255);
  auto text = [&] {
    std::string s;
    const int n = std::uniform_int_distribution<int>(0, 12)(rng);
    for (int i = 0; i < n; ++i) {
      // Picks 0 to 4 give letters a to e, 5 a three-byte syllable, and 6 to 9 any byte, which may
      // be a control byte or invalid UTF-8.
      const int pick = std::uniform_int_distribution<int>(0, 9)(rng);
      if (pick < 5) {
        s.push_back(static_cast<char>('a' + pick));
      } else if (pick == 5) {
        s += "\xea\xb0\x80";  // a Hangul syllable
      } else {
        s.push_back(static_cast<char>(byte(rng)));
      }
    }
    return s;
  };
  switch (kind(rng)) {
    case 0:
      return nullptr;
    case 1:
      return std::uniform_int_distribution<int>(0, 1)(rng) == 1;
    case 2:
      // rng() yields 32 bits, so subtracting 2^31 spreads the values over -2^31 to 2^31-1.
      return Json(static_cast<std::int64_t>(rng()) - (std::int64_t{1} << 31));
    case 3:
      // Two 32-bit draws make a full 64-bit unsigned value, reaching numbers above the signed
      // range.
      return Json(std::uint64_t{rng()} << 32 | rng());
    case 4:
      // A 32-bit draw scaled by 2 to a power from -128 to 127; a draw of 3 with a byte of 130
      // gives 3 times 4, which is 12.
      return Json(std::ldexp(static_cast<double>(rng()), byte(rng) - 128));
    case 5:
      return Json(text());
    case 6: {
      Json a = Json::array();
      const int n = std::uniform_int_distribution<int>(0, 4)(rng);
      for (int i = 0; i < n; ++i) a.push_back(random_value(rng, depth + 1));
      return a;
    }
    default: {
      Json o = Json::object();
      const int n = std::uniform_int_distribution<int>(0, 4)(rng);
      // A repeated key overwrites the earlier member, so an object may hold fewer than n members.
      for (int i = 0; i < n; ++i) o[text()] = random_value(rng, depth + 1);
      return o;
    }
  }
}

TEST(JsonText, GeneratedValuesAndMutatedTexts) {
  // A fixed seed makes each round, and any failure, repeat from run to run.
  std::mt19937 rng(20261217);
  // Mutation bytes: JSON punctuation, digits and number signs, the letters of true, false and
  // null, the two bytes of é, and a control byte.
  const char kBytes[] = " \t\n[]{},:\"\\/-+.0123456789eEtrufalsn\xc3\xa9\x01";
  for (int round = 0; round < 3000; ++round) {
    const Json v = random_value(rng, 0);
    expect_dump_matches(v);
    // The library's own printing of v is a valid starting text before any mutation.
    const std::string text = v.dump(-1, ' ', false, Json::error_handler_t::replace);
    expect_parse_matches(text);
    std::string mutated = text;
    for (int m = std::uniform_int_distribution<int>(1, 3)(rng); m > 0; --m) {
      // The position may equal the size so that an insert can append; erase and overwrite skip
      // that position.
      const std::size_t at = std::uniform_int_distribution<std::size_t>(0, mutated.size())(rng);
      // sizeof counts the terminating NUL, so the last usable index is sizeof minus 2.
      const char b = kBytes[std::uniform_int_distribution<std::size_t>(0, sizeof kBytes - 2)(rng)];
      switch (rng() % 3) {
        case 0:
          mutated.insert(at, 1, b);
          break;
        case 1:
          if (at < mutated.size()) mutated.erase(at, 1);
          break;
        default:
          if (at < mutated.size()) mutated[at] = b;
      }
    }
    expect_parse_matches(mutated);
  }
}

}  // namespace
}  // namespace velquin

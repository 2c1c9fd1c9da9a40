// A strict reader of Wycheproof JSON vector files: every field of the file,
// of each group and of each case must be read (or explicitly set aside),
// otherwise the test fails, so no field of a vector is silently ignored.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "pelk/bytes.h"
#include "support/vector_file.h"

namespace pelk::test {

using Json = nlohmann::ordered_json;

// Fields hands out the members of one JSON object and, when it goes out of
// scope, fails the test for any member nobody asked for.
class Fields {
 public:
  Fields(const Json& obj, std::string where) : obj_(obj), where_(std::move(where)) {
    if (!obj_.is_object()) ADD_FAILURE() << where_ << ": not an object";
  }
  Fields(const Fields&) = delete;
  Fields& operator=(const Fields&) = delete;
  ~Fields() {
    for (auto it = obj_.begin(); it != obj_.end(); ++it) {
      if (!used_.count(it.key()))
        ADD_FAILURE() << where_ << ": unread field \"" << it.key() << "\"";
    }
  }

  const Json& at(const std::string& key) {
    used_.insert(key);
    if (!obj_.contains(key)) throw std::runtime_error(where_ + ": missing field " + key);
    return obj_.at(key);
  }
  bool has(const std::string& key) const { return obj_.contains(key); }
  std::string text(const std::string& key) { return at(key).get<std::string>(); }
  Bytes hex(const std::string& key) { return from_hex(text(key)); }
  std::int64_t integer(const std::string& key) { return at(key).get<std::int64_t>(); }
  // set_aside acknowledges a field the test has no use for (another
  // encoding of a key it reads elsewhere, a source note).
  void set_aside(const std::string& key) { (void)at(key); }
  const std::string& where() const { return where_; }

 private:
  const Json& obj_;
  std::string where_;
  std::set<std::string> used_;
};

enum class Verdict { kValid, kInvalid, kAcceptable };

// Case: the common members of one test case. The caller reads the rest.
struct Case {
  Fields& f;
  std::int64_t id;
  Verdict verdict;
  std::set<std::string> flags;
  bool flagged(const std::string& name) const { return flags.count(name) != 0; }
};

using CaseBody = std::function<void(Case&)>;
using EachCase = std::function<void(const CaseBody&)>;
using GroupBody = std::function<void(Fields& group, const EachCase& each)>;

// read_file reads tests/vectors/wycheproof/<name>, consumes its header
// fields, and calls on_group for each group with the group's fields and a
// function that runs a body over each of its cases. The number of cases
// must match numberOfTests.
inline void read_file(const std::string& name, const GroupBody& on_group) {
  const std::string path = vector_path("wycheproof/" + name);
  std::ifstream in(path);
  ASSERT_TRUE(in) << "cannot read " << path;
  Json doc = Json::parse(in);
  Fields top(doc, name);
  top.set_aside("algorithm");
  top.set_aside("header");
  if (top.has("schema")) top.set_aside("schema");
  std::set<std::string> known_flags;
  if (top.has("notes")) {
    for (auto it = top.at("notes").begin(); it != top.at("notes").end(); ++it)
      known_flags.insert(it.key());
  }
  const std::int64_t declared = top.integer("numberOfTests");
  std::int64_t seen = 0;
  std::size_t group_index = 0;
  for (const Json& g : top.at("testGroups")) {
    Fields group(g, name + " group " + std::to_string(group_index++));
    if (group.has("source")) group.set_aside("source");
    group.set_aside("type");
    EachCase each = [&](const CaseBody& body) {
      for (const Json& t : group.at("tests")) {
        Fields f(t, name);
        const std::int64_t id = f.integer("tcId");
        f.set_aside("comment");
        std::set<std::string> flags;
        for (const Json& flag : f.at("flags")) {
          flags.insert(flag.get<std::string>());
          if (!known_flags.empty() && !known_flags.count(flag.get<std::string>()))
            ADD_FAILURE() << name << " tcId " << id << ": unknown flag " << flag;
        }
        const std::string r = f.text("result");
        Verdict v = r == "valid"     ? Verdict::kValid
                    : r == "invalid" ? Verdict::kInvalid
                                     : Verdict::kAcceptable;
        if (r != "valid" && r != "invalid" && r != "acceptable")
          ADD_FAILURE() << name << " tcId " << id << ": unknown result " << r;
        SCOPED_TRACE(name + " tcId " + std::to_string(id));
        Case c{f, id, v, std::move(flags)};
        ++seen;
        body(c);
      }
    };
    on_group(group, each);
  }
  EXPECT_EQ(seen, declared) << name << ": numberOfTests";
}

}  // namespace pelk::test

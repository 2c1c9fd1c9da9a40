// The named operations' argument rules and error forms.
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "core_module/bridge_args.h"
#include "support/voprf_server.h"

namespace velquin::core_module {
namespace {

using namespace core_module::testing;

// The error text for a ticket request with a wrong count, range or duplicate, as opposed to a
// wrong type.
const std::string k18 = "ERR_PELK_CORE_18: Invalid argument";
const std::string k31 = "ERR_PELK_CORE_31: Invite ticket: invalid input";

using OperationsTest = CoreTest;

TEST_F(OperationsTest, NamesMatchExactly) {
  // Case, stray spaces and the empty name all count as unknown operations.
  for (const char* name :
       {"verify ", "Verify", "", "formatversion", "forgetall", " formatVersion"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(err(name), k18);
  }
}

TEST_F(OperationsTest, FormatVersionIgnoresArguments) {
  EXPECT_EQ(ok("formatVersion"), Json(1));
  EXPECT_EQ(ok("formatVersion", {1, "x", nullptr}), Json(1));
}

TEST_F(OperationsTest, VerifyArguments) {
  const Json key = b64j(pelk::Bytes(32, 1));
  const Json msg = b64j(bytes_of("m"));
  EXPECT_EQ(err("verify"), k18);
  EXPECT_EQ(err("verify", {key, msg}), k18);
  // A signature of the wrong length gives false, not an error.
  EXPECT_EQ(ok("verify", {key, msg, b64j(pelk::Bytes(63))}), Json(false));
  // A fourth argument is ignored.
  EXPECT_EQ(ok("verify", {key, msg, b64j(pelk::Bytes(64)), "extra"}), Json(false));
}

TEST_F(OperationsTest, VerifyAcceptsARealSignature) {
  const Json pub = ok("createAccountKey");
  const Json msg = b64j(bytes_of("statement"));
  // certifyDevice and signWithAccountKey produce the same signature over the same message.
  const Json sig = ok("certifyDevice", {msg});
  EXPECT_EQ(ok("signWithAccountKey", {msg}), sig);
  EXPECT_EQ(ok("verify", {pub, msg, sig}), Json(true));
  EXPECT_EQ(ok("verify", {pub, b64j(bytes_of("statemenT")), sig}), Json(false));
}

TEST_F(OperationsTest, StrictBase64) {
  struct Case {
    const char* what;
    Json arg;
    bool ok;
  };
  // Only canonical standard Base64 is accepted: padding required, no whitespace, zero unused bits
  // and the standard alphabet. The empty string is valid.
  const Case cases[] = {
      {"canonical", "bQ==", true},      {"empty", "", true},
      {"missing padding", "bQ", false}, {"line break", "bQ==\n", false},
      {"inner space", "b Q==", false},  {"non-zero unused bits", "bR==", false},
      {"url alphabet", "-_==", false},  {"not a string", 5, false},
      {"null", nullptr, false},
  };
  const Json key = b64j(pelk::Bytes(32, 1));
  const Json sig = b64j(pelk::Bytes(64));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The value under test is passed as the message. An accepted value gives false, a rejected one
    // gives the generic argument error.
    auto r = call("verify", {key, c.arg, sig});
    EXPECT_EQ(static_cast<bool>(r), c.ok);
    if (!r) {
      EXPECT_EQ(r.error(), k18);
    }
  }
}

TEST(BridgeArgs, Integers) {
  struct Case {
    const char* json;
    bool ok;
    std::int64_t value;
  };
  // Any int64 is accepted. A float is accepted only if it is whole and no more than
  // 9007199254740991. Strings, booleans, null and arrays are refused.
  const Case cases[] = {
      {"5", true, 5},
      {"-5", true, -5},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"1.0", true, 1},
      {"1e3", true, 1000},
      {"-0.0", true, 0},
      {"9007199254740991.0", true, 9007199254740991},
      {"9007199254740992.0", false, 0},
      {"1.5", false, 0},
      {"\"1\"", false, 0},
      {"true", false, 0},
      {"null", false, 0},
      {"[1]", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = arg_int(Json::array({Json::parse(c.json)}), 0);
    ASSERT_EQ(static_cast<bool>(r), c.ok);
    if (r) {
      EXPECT_EQ(*r, c.value);
    } else {
      EXPECT_EQ(r.error(), k18);
    }
  }
  // An index past the end of the list is an error.
  EXPECT_FALSE(arg_int(Json::array(), 0));
}

TEST(BridgeArgs, OuterKind) {
  struct Case {
    const char* json;
    bool ok;
  };
  // Outer kinds 0 to 2 are accepted.
  const Case cases[] = {{"0", true},    {"1.0", true}, {"2", true},
                        {"1.5", false}, {"3", false},  {"-1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto n = arg_int(Json::array({Json::parse(c.json)}), 0);
    const bool ok = n && arg_outer_kind(*n);
    EXPECT_EQ(ok, c.ok);
  }
}

TEST(BridgeArgs, BytesListZeroesAndStopsAtTheFirstBadElement) {
  Json args = {0, 0, 0, 0, {"AAAA", "bad", "AAAA"}};
  // arg_bytes_list reads the list at index 4, and "bad" makes the whole list fail.
  auto r = arg_bytes_list(args);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), k18);
  args[4] = {"AAAA", ""};
  auto good = arg_bytes_list(args);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->size(), 2u);
  // "AAAA" decodes to three bytes, and "" is a valid empty element.
  EXPECT_EQ((*good)[0].size(), 3u);
}

TEST_F(OperationsTest, TicketRequests) {
  ok("createAccountKey");
  Json many = Json::array();
  // These are the ids 0 to 64, one more than the limit.
  for (int i = 0; i < 65; ++i) many.push_back(i);
  struct Case {
    const char* what;
    Json args;
    std::string text;
  };
  // Limits on values give k31: 1 to 64 distinct ids, kinds 1 to 7, and epochs and ids that are not
  // negative and below 2^32. Wrong JSON types or a missing list give k18.
  const Case cases[] = {
      {"65 ids", {1, 10, many}, k31},          {"duplicate ids", {1, 10, {1, 2, 1}}, k31},
      {"no ids", {1, 10, Json::array()}, k31}, {"kind 0", {0, 10, {1}}, k31},
      {"kind 8", {8, 10, {1}}, k31},           {"epoch 2^32", {1, 4294967296LL, {1}}, k31},
      {"negative epoch", {1, -1, {1}}, k31},   {"id 2^32", {1, 10, {4294967296LL}}, k31},
      {"ids as strings", {1, 10, {"1"}}, k18}, {"ids not a list", {1, 10, 1}, k18},
      {"kind as text", {"1", 10, {1}}, k18},   {"missing ids", {1, 10}, k18},
      {"kind 1.5", {1.5, 10, {1}}, k18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(err("ticketBlind", c.args), c.text);
  }
  // No rejected request stored a salt for epoch 10.
  EXPECT_FALSE(store().contains("ticketSalt.10"));
  // 64 distinct ids, kind 7 and a float epoch are fine.
  many.erase(64);
  EXPECT_EQ(ok("ticketBlind", {7, 10.0, many}).size(), 64u);
}

TEST_F(OperationsTest, TicketFinalizeShapes) {
  ok("createAccountKey");
  const Json e32 = b64j(pelk::Bytes(32, 1));
  const Json proof = b64j(pelk::Bytes(64, 1));
  struct Case {
    const char* what;
    Json args;
    std::string text;
  };
  // The request is checked before the bytes, so a bad kind gives k31 even with an invalid server
  // key. Wrong element counts or sizes also give k31, while a wrong proof or key size gives k18.
  const Case cases[] = {
      {"two ids, three elements", {1, 10, {1, 2}, e32, {e32, e32, e32}, proof}, k31},
      {"one element of 33 bytes", {1, 10, {1}, e32, {b64j(pelk::Bytes(33, 1))}, proof}, k31},
      {"bad request before bad bytes", {0, 10, {1}, "x", {e32}, proof}, k31},
      {"63-byte proof", {1, 10, {1}, e32, {e32}, b64j(pelk::Bytes(63, 1))}, k18},
      {"31-byte server element", {1, 10, {1}, b64j(pelk::Bytes(31, 1)), {e32}, proof}, k18},
      {"element not Base64", {1, 10, {1}, e32, {"x"}, proof}, k18},
      {"missing proof", {1, 10, {1}, e32, {e32}}, k18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(err("ticketFinalize", c.args), c.text);
  }
}

TEST_F(OperationsTest, TicketsFinalizeAgainstAVoprfServer) {
  ok("createAccountKey");
  const pelk::test::VoprfKey server = pelk::test::random_key_pair();
  const Json ids = {3, 9};
  const Json blinded = ok("ticketBlind", {2, kNow, ids});
  std::vector<pelk::test::Element> elements;
  for (const Json& b : blinded) {
    pelk::test::Element e;
    const pelk::Bytes raw = unb64(b);
    std::copy(raw.begin(), raw.end(), e.begin());
    elements.push_back(e);
  }
  const pelk::test::VoprfAnswer answer = pelk::test::blind_evaluate(server, elements);
  Json evaluated = Json::array();
  for (const auto& e : answer.evaluated) evaluated.push_back(b64j(e));
  const Json args = {2, kNow, ids, b64j(server.pk), evaluated, b64j(answer.proof)};
  const Json tickets = ok("ticketFinalize", args);
  ASSERT_EQ(tickets.size(), 2u);
  for (const Json& t : tickets) {
    ASSERT_EQ(t.size(), 2u);
    // Keys are sorted, so "input" comes first.
    EXPECT_EQ(t.begin().key(), "input");  // keys in ascending byte order
    const pelk::Bytes input = unb64(t["input"]);
    ASSERT_EQ(input.size(), 32u);
    const auto expected = pelk::test::evaluate(server, input);
    EXPECT_EQ(unb64(t["output"]), pelk::Bytes(expected.begin(), expected.end()));
  }
  // The same tickets again for the same period.
  EXPECT_EQ(ok("ticketFinalize", args), tickets);
  // Another server key: the proof no longer verifies.
  Json wrong = args;
  // A proof is valid only for the server key that made it.
  wrong[3] = b64j(pelk::test::random_key_pair().pk);
  EXPECT_EQ(err("ticketFinalize", wrong), "ERR_PELK_CORE_33: Invite ticket: proof does not verify");
}

TEST_F(OperationsTest, ContentKeysRoundTrip) {
  const Json handle = ok("createContentKey");
  ASSERT_TRUE(handle.is_string());
  const Json plain = b64j(bytes_of("secret words"));
  const Json sealed = ok("encrypt", {handle, plain});
  EXPECT_EQ(ok("decrypt", {handle, sealed}), plain);
  // A handle that was never created gives its own error.
  EXPECT_EQ(err("decrypt", {"0000", sealed}), "ERR_PELK_CORE_4: Content key handle not found");
  EXPECT_EQ(err("decrypt", {handle, b64j(pelk::Bytes(10))}),
            "ERR_PELK_CORE_5: Malformed ciphertext");
  EXPECT_EQ(err("encrypt", {5, plain}), k18);

  const Json other = ok("createContentKey");
  // wrapKey wraps the key behind handle under other, making 72 bytes. unwrapKey returns a new
  // handle to the same key.
  const Json wrapped = ok("wrapKey", {other, handle});
  EXPECT_EQ(unb64(wrapped).size(), 72u);
  const Json unwrapped = ok("unwrapKey", {other, wrapped});
  EXPECT_EQ(ok("decrypt", {unwrapped, sealed}), plain);
}

TEST_F(OperationsTest, InnerEnvelopeToSelf) {
  const Json enc_pub = ok("createEncryptionKey");
  const Json handle = ok("createContentKey");
  const Json env = ok("sealInner", {handle, enc_pub});
  EXPECT_EQ(unb64(env).size(), 104u);
  const Json opened = ok("openInner", {env});
  const Json sealed = ok("encrypt", {handle, b64j(bytes_of("x"))});
  EXPECT_EQ(ok("decrypt", {opened, sealed}), b64j(bytes_of("x")));
}

TEST_F(OperationsTest, StatementsNeedTheirSeeds) {
  // Each statement checks for its seeds in turn: the account key first, then the encryption key.
  EXPECT_EQ(err("signEncryptionKey"), "ERR_PELK_CORE_1: No account key");
  EXPECT_EQ(err("selfPairSecret"), "ERR_PELK_CORE_3: No encryption key");
  ok("createAccountKey");
  EXPECT_EQ(err("signEncryptionKey"), "ERR_PELK_CORE_3: No encryption key");
  EXPECT_EQ(err("signDeviceCertificate"), "ERR_PELK_CORE_2: No device key");
  ok("createEncryptionKey");
  ok("createDeviceKey");
  EXPECT_EQ(unb64(ok("signEncryptionKey")).size(), 64u);
  EXPECT_EQ(unb64(ok("signDeviceCertificate")).size(), 64u);
  EXPECT_EQ(unb64(ok("selfPairSecret")).size(), 32u);
  // signWithAccountKey refuses messages that begin with pelk-core/.
  EXPECT_EQ(err("signWithAccountKey", {b64j(bytes_of("pelk-core/x"))}),
            "ERR_PELK_CORE_29: Only the security core can produce this statement");
}

}  // namespace
}  // namespace velquin::core_module

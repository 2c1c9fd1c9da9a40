// psc end to end: velquin-invoke against a real Secret Service, restarted
// over the same home, and a second device linked to the first's account.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>

#include "common/base64.h"
#include "core_module/ticket_salts.h"
#include "pelk/core/core.h"
#include "pelk/crypto/envelope_v2.h"
#include "pelk/pq/hybrid.h"
#include "support/invoke_runner.h"
#include "support/voprf_server.h"

namespace velquin {
namespace {

namespace fs = std::filesystem;
using test::InvokeRunner;

// Wraps raw bytes as a standard Base64 JSON string. Every psc argument and result in these tests
// carries binary data in this form.
Json b64j(pelk::ByteView b) {
  return Json(base64_encode(b));
}
// Treats the characters of a text as bytes, so text messages can go through the same Base64 path
// as binary data.
Json b64j(std::string_view s) {
  return b64j(pelk::as_bytes(s));
}
// A result that does not decode gives empty bytes rather than an error. The fault then shows as a
// size or equality mismatch in the check that uses it.
pelk::Bytes unb64(const Json& j) {
  auto b = base64_decode(j.get<std::string>());
  return b ? *b : pelk::Bytes{};
}

// ok: the result of a reply that must be a success.
Json ok(const Json& reply) {
  // A failed reply is reported here, but a null Json is still returned. The test goes on, and the
  // later checks fail with the reply already printed.
  EXPECT_TRUE(reply.contains("ok")) << reply.dump();
  return reply.contains("ok") ? reply["ok"] : Json();
}

// Each test gets a fresh temporary root. Each named home under it is the separate on-disk state of
// one device.
class InvokePsc : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the six X's in place, so the template must be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/velquin-invoke-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path home(const char* name) const { return root_ / name; }

  fs::path root_;
};

// Large arguments and results travel whole through the runner's lines,
// and requests that arrive together in one write are read apart.
TEST_F(InvokePsc, LargeArgumentsAndPackedLines) {
  InvokeRunner run(home("big"));
  const std::string handle = ok(run.psc("createContentKey")).get<std::string>();
  // The length is just over eight million bytes. The bytes follow a pattern that changes with
  // position, so a truncated, reordered or split payload would fail the comparison.
  pelk::Bytes plain(8'000'001);
  for (std::size_t i = 0; i < plain.size(); ++i)
    plain[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
  const Json sealed = ok(run.psc("encrypt", {handle, b64j(plain)}));
  // encrypt adds a fixed 40 bytes to the input, whatever its size.
  EXPECT_EQ(unb64(sealed).size(), plain.size() + 40);
  EXPECT_EQ(unb64(ok(run.psc("decrypt", {handle, sealed}))), plain);

  // A raw psc request written by hand: an id, the command name and an args object holding the
  // operation name and its own argument list.
  Json a = {
      {"id", "a"}, {"cmd", "psc"}, {"args", {{"name", "formatVersion"}, {"args", Json::array()}}}};
  Json b = a;
  b["id"] = "b";
  // Both requests go out in one write with an empty line between them. The runner must split the
  // write on newlines, skip the blank line and answer each request.
  run.send_line(a.dump() + "\n\n" + b.dump());
  std::set<std::string> ids;
  // Replies can come back in either order, so the ids are collected into a set before comparing.
  for (int i = 0; i < 2; ++i) {
    const Json reply = run.read();
    EXPECT_EQ(reply["ok"], Json(1)) << reply.dump();
    ids.insert(reply["id"].get<std::string>());
  }
  EXPECT_EQ(ids, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(run.finish(), 0) << run.stderr_text();
}

TEST_F(InvokePsc, KeysSurviveARestart) {
  Json account, device, encryption;
  {
    InvokeRunner run(home("a"));
    EXPECT_EQ(ok(run.psc("formatVersion")), Json(1));
    EXPECT_EQ(ok(run.psc("hasAccountKey")), Json(false));
    account = ok(run.psc("createAccountKey"));
    device = ok(run.psc("createDeviceKey"));
    encryption = ok(run.psc("createEncryptionKey"));
    // The account result is the 32-byte public key; the second process later uses it as the key
    // for verify.
    EXPECT_EQ(unb64(account).size(), 32u);
    EXPECT_EQ(ok(run.psc("hasAccountKey")), Json(true));
    EXPECT_EQ(run.finish(), 0) << run.stderr_text();
  }
  InvokeRunner run(home("a"));
  EXPECT_EQ(ok(run.psc("hasAccountKey")), Json(true));
  EXPECT_EQ(ok(run.psc("encryptionPublicKey")), encryption);
  const Json message = b64j("hello");
  const Json by_account = ok(run.psc("signWithAccountKey", {message}));
  const Json by_device = ok(run.psc("signWithDeviceKey", {message}));
  EXPECT_EQ(ok(run.psc("verify", {account, message, by_account})), Json(true));
  EXPECT_EQ(ok(run.psc("verify", {device, message, by_device})), Json(true));
  // A device signature checked against the account key fails, which shows the two keys differ.
  EXPECT_EQ(ok(run.psc("verify", {account, message, by_device})), Json(false));
  EXPECT_EQ(unb64(ok(run.psc("signDeviceCertificate"))).size(), 64u);
  EXPECT_EQ(run.finish(), 0) << run.stderr_text();
}

TEST_F(InvokePsc, EnvelopeSealedBeforeARestartOpensAfterIt) {
  Json envelope, sealed;
  const Json plain = b64j("a note for later");
  {
    InvokeRunner run(home("a"));
    const Json enc = ok(run.psc("createEncryptionKey"));
    const Json handle = ok(run.psc("createContentKey"));
    sealed = ok(run.psc("encrypt", {handle, plain}));
    // Seals the content key to the device's own encryption public key. The result is a 104-byte
    // envelope.
    envelope = ok(run.psc("sealInner", {handle, enc}));
    EXPECT_EQ(unb64(envelope).size(), 104u);
    EXPECT_EQ(run.finish(), 0);
  }
  InvokeRunner run(home("a"));
  // Content keys live in memory only: the old handle is gone.
  const Json opened = ok(run.psc("openInner", {envelope}));
  EXPECT_EQ(ok(run.psc("decrypt", {opened, sealed})), plain);
  // Flipping the lowest bit of the last byte must make the envelope unopenable.
  const Json tampered = [&] {
    pelk::Bytes b = unb64(envelope);
    b.back() ^= 1;
    return b64j(b);
  }();
  EXPECT_EQ(run.psc("openInner", {tampered})["err"],
            "ERR_PELK_CORE_8: Cannot open the envelope: it is not addressed to me");
}

// The account's seeds as an existing device sends them to a new one: sealed
// to the link key that the new device's beginLink gave.
Json link_envelope(const Json& link_key, const pelk::crypto::Key32& account,
                   const pelk::crypto::Key32& encryption) {
  // Parses the link key that beginLink returned on the new device.
  auto recipient = pelk::pq::RecipientKey::parse(unb64(link_key));
  EXPECT_TRUE(recipient);
  // The account seed comes first and the encryption seed second, 64 bytes in all.
  pelk::crypto::SecretBytes seeds(account.data(), account.data() + 32);
  seeds.insert(seeds.end(), encryption.data(), encryption.data() + 32);
  pelk::OsRandom random;
  auto env =
      pelk::crypto::seal_bytes_v2(random, seeds, *recipient, pelk::as_bytes("pelk-link/seeds-v1"));
  EXPECT_TRUE(env);
  return b64j(*env);
}

TEST_F(InvokePsc, LinkedDevicesShareTheAccount) {
  using pelk::core::Slot;
  pelk::crypto::Key32 account, encryption;
  // The seeds are random, so the expected account public key is derived here with
  // Slot::public_from. completeLink compares the recovered account against this value.
  pelk::os_random_bytes(account.span());
  pelk::os_random_bytes(encryption.span());
  const Json account_pub = b64j(Slot::public_from(Slot::kAccount, account));

  // Two devices, each with its own home and keyring, linked to one account.
  Json linked_a, linked_b;
  {
    InvokeRunner a(home("a"));
    // beginLink runs first as the inner call, because the envelope must be sealed to the link key
    // it returns.
    linked_a = ok(a.psc("completeLink",
                        {link_envelope(ok(a.psc("beginLink")), account, encryption), account_pub}));
    EXPECT_EQ(a.finish(), 0);
  }
  {
    InvokeRunner b(home("b"));
    EXPECT_EQ(ok(b.psc("hasAccountKey")), Json(false));
    const Json link_key = ok(b.psc("beginLink"));
    // A 32-byte key of nines is the wrong account and is refused. The link key survives that
    // failure, so the same link_key is used again below with a fresh envelope.
    EXPECT_EQ(b.psc("completeLink", {link_envelope(link_key, account, encryption),
                                     b64j(pelk::Bytes(32, 9))})["err"],
              "ERR_PELK_CORE_18: Invalid argument");
    linked_b =
        ok(b.psc("completeLink", {link_envelope(link_key, account, encryption), account_pub}));
    EXPECT_EQ(b.finish(), 0);
  }
  // Both devices report the same public keys, because they were linked from the same seeds.
  EXPECT_EQ(linked_a, linked_b);
  EXPECT_EQ(linked_b["accountPubkey"], account_pub);

  // After restarts, what one device seals to the account the other opens.
  InvokeRunner a(home("a"));
  InvokeRunner b(home("b"));
  ok(a.psc("createDeviceKey"));
  // Both devices derive the same hybrid key from the shared encryption seed.
  const Json hybrid = ok(b.psc("encryptionHybridKey"));
  EXPECT_EQ(ok(a.psc("encryptionHybridKey")), hybrid);
  EXPECT_EQ(ok(a.psc("checkHybridKey", {hybrid})), Json(true));
  const Json handle = ok(a.psc("createContentKey"));
  const Json sealed = ok(a.psc("encrypt", {handle, b64j("shared between devices")}));
  // Device a seals with outer kind 2, and device b must open with the same kind.
  const Json envelope = ok(a.psc("sealOuter", {handle, 2, hybrid}));
  const Json opened = ok(b.psc("openOuter", {2, envelope}));
  EXPECT_EQ(ok(b.psc("decrypt", {opened, sealed})), b64j("shared between devices"));
  // Statements signed on one device verify with the shared account key.
  const Json statement = ok(b.psc("signEncryptionKey"));
  EXPECT_EQ(ok(a.psc("signEncryptionKey")), statement);  // Ed25519 is deterministic
  const Json binding = ok(b.psc("pqSigBinding"));
  // The binding made on device b verifies on device a against the shared account public key.
  EXPECT_EQ(ok(a.psc("verifyPqSigBinding",
                     {account_pub, binding["pkD"], binding["dh"], binding["ds"], binding["dq"]})),
            Json(true));
  EXPECT_EQ(a.finish(), 0);
  EXPECT_EQ(b.finish(), 0);
}

TEST_F(InvokePsc, ForgetAllEmptiesTheKeyring) {
  {
    InvokeRunner run(home("a"));
    ok(run.psc("createAccountKey"));
    ok(run.psc("createDeviceKey"));
    // forgetAll answers null, and the removal is still in effect after the restart below.
    EXPECT_EQ(ok(run.psc("forgetAll")), Json(nullptr));
    EXPECT_EQ(ok(run.psc("hasAccountKey")), Json(false));
    EXPECT_EQ(run.finish(), 0);
  }
  InvokeRunner run(home("a"));
  EXPECT_EQ(ok(run.psc("hasAccountKey")), Json(false));
  // With the keyring emptied, operations that need a key fail with their own missing-key error.
  EXPECT_EQ(run.psc("signWithDeviceKey", {b64j("m")})["err"], "ERR_PELK_CORE_2: No device key");
}

TEST_F(InvokePsc, TicketsFromAVoprfServerAreStableAcrossRestarts) {
  const pelk::test::VoprfKey server = pelk::test::random_key_pair();
  // The epoch comes from the current period clock, so ticketBlind accepts it. An epoch two periods
  // ahead is refused at the end of the test.
  const auto epoch = static_cast<std::int64_t>(core_module::period_clock());
  const Json ids = {4, 1, 9};
  // Builds tickets end to end. ticketBlind makes blinded elements for kind 5 and three ids, the
  // test server evaluates them and produces a proof, and ticketFinalize takes the server key, the
  // evaluations and the proof to return the tickets.
  auto finalize = [&](InvokeRunner& run) {
    const Json blinded = ok(run.psc("ticketBlind", {5, epoch, ids}));
    std::vector<pelk::test::Element> elements;
    for (const Json& b : blinded) {
      pelk::test::Element e{};
      const pelk::Bytes raw = unb64(b);
      // Each decoded blinded element is copied into the fixed-size element type the server
      // expects.
      std::copy(raw.begin(), raw.end(), e.begin());
      elements.push_back(e);
    }
    const auto answer = pelk::test::blind_evaluate(server, elements);
    Json evaluated = Json::array();
    for (const auto& e : answer.evaluated) evaluated.push_back(b64j(e));
    return ok(
        run.psc("ticketFinalize", {5, epoch, ids, b64j(server.pk), evaluated, b64j(answer.proof)}));
  };
  Json first;
  {
    InvokeRunner run(home("a"));
    ok(run.psc("createAccountKey"));
    first = finalize(run);
    ASSERT_EQ(first.size(), 3u);
    // Each ticket's output must equal the server's direct evaluation of that ticket's input. This
    // shows the blinding round trip is correct.
    for (const Json& t : first) {
      const auto expected = pelk::test::evaluate(server, unb64(t["input"]));
      EXPECT_EQ(unb64(t["output"]), pelk::Bytes(expected.begin(), expected.end()));
    }
    EXPECT_EQ(run.finish(), 0);
  }
  // The salt of the period is kept in the keyring: the same tickets again.
  InvokeRunner run(home("a"));
  // The second run starts from fresh random blinding yet returns the same tickets, because the
  // inputs depend only on the stored salt.
  EXPECT_EQ(finalize(run), first);
  // A period two ahead of the current one is refused with a ticket-salt error.
  EXPECT_EQ(run.psc("ticketBlind", {5, epoch + 2, ids})["err"],
            "ERR_PELK_TICKET_SALT: 이 기간의 초대 표를 다시 만들 수 없습니다");
}

TEST_F(InvokePsc, WithoutASecretServiceLockingOperationsFailAndOthersWork) {
  // Session::none starts the runner with no Secret Service, so every keyring access fails.
  InvokeRunner run(home("a"), InvokeRunner::Session::none);
  const Json reply = run.psc("hasAccountKey");
  ASSERT_TRUE(reply.contains("err")) << reply.dump();
  const std::string text = reply["err"];
  // rfind(prefix, 0) == 0 checks only the start of the message. The rest holds the service's own
  // error text.
  EXPECT_EQ(text.rfind("ERR_PELK_VAULT: 키체인 항목을 열지 못했습니다(account): ", 0), 0u) << text;
  // formatVersion needs no keyring, so it still works.
  EXPECT_EQ(ok(run.psc("formatVersion")), Json(1));
  EXPECT_EQ(run.finish(), 0);
}

TEST_F(InvokePsc, RequestsRunConcurrentlyAndAllAreAnswered) {
  InvokeRunner::Options concurrent;
  // The --concurrent flag lets requests be handled in parallel, so replies may come back in any
  // order.
  concurrent.args = {"--concurrent"};
  InvokeRunner run(home("a"), InvokeRunner::Session::own, concurrent);
  std::set<long> waiting;
  // Sends 30 requests with ids 100 to 129. Odd ids ask formatVersion, which answers 1; even ids
  // ask hasAccountKey, which answers false on a fresh home.
  for (long id = 100; id < 130; ++id) {
    Json args = Json::object();
    args["name"] = id % 2 ? "formatVersion" : "hasAccountKey";
    args["args"] = Json::array();
    run.send({{"id", id}, {"cmd", "psc"}, {"args", args}});
    waiting.insert(id);
  }
  // Three malformed requests follow: a line that is not JSON, a command name with the wrong case,
  // and psc args with no args key.
  run.send_line("not json");
  run.send({{"id", "x"}, {"cmd", "PSC"}, {"args", Json::object()}});
  run.send({{"id", nullptr}, {"cmd", "psc"}, {"args", {{"name", "formatVersion"}}}});
  int other = 0;
  // The loop runs until all 30 numeric ids are answered and the three error replies have arrived,
  // in any interleaving.
  while (!waiting.empty() || other < 3) {
    Json line = run.read();
    ASSERT_FALSE(line.is_null());
    if (line["id"].is_number()) {
      const long id = line["id"].get<long>();
      // erase returns 0 for an unknown or already answered id, so a duplicate or stray reply fails
      // the test.
      ASSERT_TRUE(waiting.erase(id)) << line.dump();
      EXPECT_EQ(line["ok"], id % 2 ? Json(1) : Json(false));
      continue;
    }
    ++other;
    if (line["id"] == "x") {
      EXPECT_EQ(line["err"], "Command PSC not found");
    } else if (line["err"] == "invalid request: not JSON") {
      EXPECT_TRUE(line["id"].is_null());
    } else {
      EXPECT_EQ(line["err"],
                "invalid args `args` for command `psc`: command psc missing required key args");
    }
  }
  EXPECT_EQ(run.finish(), 0);
}

}  // namespace
}  // namespace velquin

/*
 * Tests the minisign reader. Keys and signatures are made by test::Signer in separate folders,
 * parsed with parse_public_key and parse_signature, and checked with verify_signature. The tests
 * cover both signature forms, the accepted key forms, the error text for each kind of tampering,
 * and malformed inputs; the malformed inputs need no signer.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/base64.h"
#include "update/release_server.h"

namespace velquin::update {
namespace {

using test::Signer;
using test::TempDir;

pelk::Bytes bytes(std::string_view s) {
  return pelk::Bytes(s.begin(), s.end());
}

// flip_line changes one character of line n of a signature file.
std::string flip_line(std::string sig, int n, std::size_t at) {
  std::size_t start = 0;
  for (int i = 0; i < n; ++i) start = sig.find('\n', start) + 1;
  char& c = sig[start + at];
  c = c == 'A' ? 'B' : 'A';
  return sig;
}

class Minisign : public ::testing::Test {
 protected:
  // Both key pairs must exist, since every test of the fixture signs with a key or reads one.
  void SetUp() override {
    ASSERT_TRUE(signer_.ready()) << "minisign could not make a key pair";
    ASSERT_TRUE(other_.ready());
  }
  TempDir dir_;
  // Each signer gets its own folder under dir_, which is declared first and so is constructed
  // before them.
  Signer signer_{dir_.path() / "a"};
  Signer other_{dir_.path() / "b"};
  const pelk::Bytes data_ = bytes("the package\n");
};

TEST_F(Minisign, BothFormsVerify) {
  auto key = parse_public_key(signer_.pubkey());
  ASSERT_TRUE(key) << key.error();
  // prehashed selects one of the two signature forms, and the parsed flag must report which form
  // was read.
  for (bool prehashed : {true, false}) {
    auto sig = parse_signature(signer_.sign(data_, prehashed, "version 1.2.3"));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->prehashed, prehashed);
    EXPECT_EQ(sig->trusted_comment, "version 1.2.3");
    EXPECT_TRUE(verify_signature(*key, *sig, data_)) << prehashed;
    // The signature file may also come wrapped in Base64.
    auto wrapped = parse_signature(base64_encode(bytes(signer_.sign(data_, prehashed))));
    ASSERT_TRUE(wrapped) << wrapped.error();
    EXPECT_TRUE(verify_signature(*key, *wrapped, data_));
  }
}

TEST_F(Minisign, PublicKeyForms) {
  const pelk::Bytes file = test::read_file(dir_.path() / "a/key.pub");
  const std::string text(file.begin(), file.end());
  // The 56 characters after the comment line are the Base64 key line: 42 bytes encode to 42 / 3 ×
  // 4 = 56 characters.
  const std::string key_line = text.substr(text.find('\n') + 1, 56);
  auto from_b64 = parse_public_key(signer_.pubkey());
  ASSERT_TRUE(from_b64);
  // The configured form is the whole key file in Base64 (its length
  // follows the comment line's key id, printed without leading zeros).
  EXPECT_EQ(signer_.pubkey(), base64_encode(file));
  // The whole key file and the bare key line must parse to the same id and key as the configured
  // form.
  for (const std::string& form : {text, key_line}) {
    auto k = parse_public_key(form);
    ASSERT_TRUE(k) << form;
    EXPECT_EQ(k->key_id, from_b64->key_id);
    EXPECT_EQ(k->key, from_b64->key);
  }
  // The comment line names the id as the tool prints it: hexadecimal
  // without leading zeros.
  std::string id = key_id_text(from_b64->key_id);
  // Leading zeros are dropped but one digit always stays: "00ab" becomes "ab", and "0000" becomes
  // "0", because find_first_not_of gives npos and the minimum is size - 1.
  id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
  EXPECT_NE(text.find(" " + id + "\n"), std::string::npos) << text;
}

TEST_F(Minisign, RefusalsSayWhy) {
  auto key = parse_public_key(signer_.pubkey());
  ASSERT_TRUE(key);
  const std::string good = signer_.sign(data_);
  auto other_key = parse_public_key(other_.pubkey());
  ASSERT_TRUE(other_key);

  // Folds parsing and verifying into one string, "ok" on success or else the first error, so each
  // case is a single comparison.
  auto check = [&](const PublicKey& k, const std::string& sig_text, const pelk::Bytes& data) {
    auto sig = parse_signature(sig_text);
    if (!sig) return sig.error();
    auto r = verify_signature(k, *sig, data);
    return r ? std::string("ok") : r.error();
  };
  EXPECT_EQ(check(*key, good, data_), "ok");
  EXPECT_EQ(check(*key, good, bytes("the package!\n")), "The package does not match its signature");
  EXPECT_EQ(check(*other_key, good, data_),
            "The package was signed with key " + key_id_text(key->key_id) +
                ", not with the configured key " + key_id_text(other_key->key_id));
  // A signature byte (line 1, past the algorithm and key id), the trusted
  // comment and its signature each break it.
  EXPECT_EQ(check(*key, flip_line(good, 1, 30), data_), "The package does not match its signature");
  std::string comment = good;
  // 18 is the length of "\ntrusted comment: ", so this replaces the first character of the trusted
  // comment's text.
  comment.replace(comment.find("\ntrusted comment: ") + 18, 1, "X");
  EXPECT_EQ(check(*key, comment, data_),
            "The signature's trusted comment does not match its signature");
  EXPECT_EQ(check(*key, flip_line(good, 3, 5), data_),
            "The signature's trusted comment does not match its signature");
  // The untrusted comment is what its name says.
  std::string untrusted = good;
  // 19 is the length of "untrusted comment: "; changing the text after it leaves the signature
  // valid.
  untrusted.replace(untrusted.find("untrusted comment: ") + 19, 1, "X");
  EXPECT_EQ(check(*key, untrusted, data_), "ok");
  // Another key's signature re-labelled with this key's id still fails.
  std::string forged = other_.sign(data_);
  auto fs = parse_signature(forged);
  ASSERT_TRUE(fs);
  // The id check now passes, so the failure can only come from the signature itself.
  fs->key_id = key->key_id;
  EXPECT_FALSE(verify_signature(*key, *fs, data_));
}

TEST(MinisignParse, MalformedInputs) {
  struct Case {
    std::string text;
    std::string error;
  };
  // 42 bytes, the length a key must have, with the first two bytes set to 'X', so the length check
  // passes and the Ed25519 check fails.
  pelk::Bytes not_ed(42, 0);
  not_ed[0] = not_ed[1] = 'X';
  const Case keys[] = {
      {"", "Invalid updater public key: expected a comment line and a key line"},
      {"untrusted comment: x\n",
       "Invalid updater public key: expected a comment line and a key line"},
      {"untrusted comment: x\n!!!!\n", "Invalid updater public key: the key line is not Base64"},
      {"untrusted comment: x\nRWQ=\n", "Invalid updater public key: the key is not 42 bytes long"},
      {"SET_IN_TASK_14", "Invalid updater public key: the key line is not Base64"},
      {base64_encode(not_ed), "Invalid updater public key: the key is not an Ed25519 key"},
  };
  for (const Case& c : keys) {
    auto k = parse_public_key(c.text);
    ASSERT_FALSE(k) << c.text;
    EXPECT_EQ(k.error(), c.error) << c.text;
  }
  const std::string four_lines =
      "Invalid package signature: expected four lines: a comment, the signature, the trusted "
      "comment and its signature";
  // The texts show the order of the checks: four lines first, then Base64 on the signature line,
  // then its length.
  const Case sigs[] = {
      {"", four_lines},
      {"untrusted comment: x\nRUQ=\ntrusted comment: t\n", four_lines},
      {"untrusted comment: x\n***\ntrusted comment: t\nAAAA\n",
       "Invalid package signature: the signature line is not Base64"},
      {"untrusted comment: x\nRUQ=\ntrusted comment: t\nAAAA\n",
       "Invalid package signature: the signature is not 74 bytes long"},
  };
  for (const Case& c : sigs) {
    auto s = parse_signature(c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace velquin::update

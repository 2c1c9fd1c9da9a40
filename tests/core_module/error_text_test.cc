/*
 * Checks the fixed error wordings. Core codes become ERR_PELK_CORE_n texts from a closed table,
 * and vault texts gain a prefix unless they already carry one. The three salt failures map onto
 * the ticket, vault and internal texts.
 */
#include "core_module/error_text.h"

#include <gtest/gtest.h>

namespace velquin::core_module {
namespace {

TEST(CoreErrorText, WordsEveryForm) {
  struct Case {
    pelk::CoreErrorCode code;
    const char* text;
  };
  const Case cases[] = {
      {1, "ERR_PELK_CORE_1: No account key"},
      {4, "ERR_PELK_CORE_4: Content key handle not found"},
      {18, "ERR_PELK_CORE_18: Invalid argument"},
      {31, "ERR_PELK_CORE_31: Invite ticket: invalid input"},
      {35,
       "ERR_PELK_CORE_35: This device's key is in a legacy format; the account must be re-created"},
      {38, "ERR_PELK_CORE_38: No link key: begin_link first"},
      {99, "ERR_PELK_CORE_99: Internal security core error"},
      {100, "ERR_PELK_CORE_100: Cannot unwrap the wrapped key"},
      {101, "ERR_PELK_CORE_101: Invalid share count"},
      {102, "ERR_PELK_CORE_102: Recovery has not been started"},
      // Outside the closed set: worded as 99, never read past the table.
      {0, "ERR_PELK_CORE_99: Internal security core error"},
      {39, "ERR_PELK_CORE_99: Internal security core error"},
      {103, "ERR_PELK_CORE_99: Internal security core error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(core_error_text(c.code), c.text);
  }
  // The invalid-argument helper gives exactly the full text of code 18.
  EXPECT_EQ(core_error_invalid_argument(), core_error_text(18));
}

TEST(CoreErrorText, BareAndJobForms) {
  // The bare form carries only the code; the job form puts the given text after code 99.
  EXPECT_EQ(core_error_bare(18), "ERR_PELK_CORE_18");
  EXPECT_EQ(core_error_job("task panicked: boom"), "ERR_PELK_CORE_99: task panicked: boom");
}

TEST(VaultErrorText, PrefixesUnlessAlreadyAnErr) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Only a text that starts with exactly ERR_ is kept as is; ERR alone, a lowercase err_ and the
  // empty text are all prefixed.
  const Case cases[] = {
      {"ERR_PELK_CORE_99: Internal security core error",
       "ERR_PELK_CORE_99: Internal security core error"},
      {"키체인에서 읽지 못했습니다(device): locked",
       "ERR_PELK_VAULT: 키체인에서 읽지 못했습니다(device): locked"},
      {"", "ERR_PELK_VAULT: "},
      {"ERR", "ERR_PELK_VAULT: ERR"},
      {"err_x", "ERR_PELK_VAULT: err_x"},
      {"ERR_", "ERR_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(vault_error_text(c.in), c.out);
  }
}

TEST(SaltErrorText, ThreeKinds) {
  // not_creatable has its own ticket salt code, a store failure gets the vault prefix, and a
  // failed read-back is worded as internal error 99.
  EXPECT_EQ(salt_error_text(SaltFailure::not_creatable()),
            "ERR_PELK_TICKET_SALT: 이 기간의 초대 표를 다시 만들 수 없습니다");
  EXPECT_EQ(salt_error_text(SaltFailure::store("키체인에 쓰지 못했습니다(x): no")),
            "ERR_PELK_VAULT: 키체인에 쓰지 못했습니다(x): no");
  EXPECT_EQ(salt_error_text(SaltFailure::read_back()),
            "ERR_PELK_CORE_99: Internal security core error");
}

}  // namespace
}  // namespace velquin::core_module

// WindowFixture: a test that runs the program in a window on the session's
// display (skipped without one), with a throw-away home of its own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace velquin::test {

class WindowFixture : public ::testing::Test {
 protected:
  // stem: the home's name under /tmp, ending in "XXXXXX".
  explicit WindowFixture(std::string stem) : stem_(std::move(stem)) {}

  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    std::string tmpl = "/tmp/" + stem_;
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr) << tmpl;
    home_ = tmpl;
  }
  void TearDown() override {
    if (!home_.empty()) std::filesystem::remove_all(home_);
  }

  std::filesystem::path home_;

 private:
  std::string stem_;
};

}  // namespace velquin::test

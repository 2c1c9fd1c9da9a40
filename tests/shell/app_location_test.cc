/*
 * Tests translocated(), which flags an executable path lying under a translocation folder or a
 * mounted volume, and the app_location command, which reports that flag as JSON.
 */
#include <gtest/gtest.h>

#include "files/test_app.h"
#include "platform/restart.h"
#include "shell/commands.h"

namespace velquin::shell {
namespace {

// A path counts only when it starts with /Volumes/ or contains /AppTranslocation/ with both
// slashes and that exact case; /Volumes alone, /VolumesX and a Volumes folder deeper in the path
// do not.
TEST(AppLocation, Rule) {
  struct Case {
    const char* path;
    bool want;
  } cases[] = {
      {"/private/var/folders/x/AppTranslocation/1234/d/Velquin.app/Contents/MacOS/velquin", true},
      {"/Volumes/Velquin/Velquin.app/Contents/MacOS/velquin", true},
      {"/Volumes/", true},
      {"/Applications/Velquin.app/Contents/MacOS/velquin", false},
      {"/usr/bin/velquin", false},
      {"/x/apptranslocation/y", false},
      {"/x/AppTranslocation", false},
      {"AppTranslocation/y", false},
      {"/Volumes", false},
      {"/VolumesX/a", false},
      {"/home/u/Volumes/a", false},
      {"/x/Volumes/a", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(translocated(c.path), c.want) << c.path;
}

// The test binary's own path matches neither rule, and any argument shape gives the same reply.
TEST(AppLocation, AnswersFalseHereWhateverTheArguments) {
  test::TestApp app;
  EXPECT_TRUE(platform::executable_path());
  for (const Json& args : {Json::object(), Json{{"x", 1}}, Json::array()}) {
    auto r = app.call(app_location, "app_location", args);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(test::json_of(r).dump(), R"({"translocated":false})");
  }
}

}  // namespace
}  // namespace velquin::shell

/*
 * Checks application_id against a table of bundle identifiers, and checks that GIO's
 * g_application_id_is_valid accepts every id it returns.
 */
#include "platform/single_instance.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace velquin::platform {
namespace {

TEST(SingleInstance, ApplicationIdFromTheBundleIdentifier) {
  const struct {
    const char* bundle;
    const char* id;
  } cases[] = {
      {"app.velquin.pc", "app.velquin.pc"},
      {"com.example.desktop", "com.example.desktop"},
      {"com.example-maker.desktop", "com.example-maker.desktop"},
      {"com.2cats.desktop", "com._2cats.desktop"},
      {"com.ex ample.d+sk", "com.ex_ample.d_sk"},
      {"com..example.", "com.example"},
      {"velquin", "velquin.app"},
      {"", "app.app"},
      {"한.velquin", "___.velquin"},
  };
  // Per the table, a digit-led element gains a leading '_', spaces and '+' each become '_', a
  // three-byte Korean character becomes three '_', empty elements drop, and a lone element gains
  // ".app".
  for (const auto& c : cases) {
    const std::string id = application_id(c.bundle);
    EXPECT_EQ(id, c.id) << c.bundle;
    EXPECT_TRUE(g_application_id_is_valid(id.c_str())) << id;
  }
}

}  // namespace
}  // namespace velquin::platform

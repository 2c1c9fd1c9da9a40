// The long accumulated ML-DSA-65 run (label "extended").
#include <gtest/gtest.h>

#include "mldsa_accumulated.h"

namespace pelk::pq {
namespace {

TEST(MlDsa65Extended, Accumulated10000) {
  EXPECT_EQ(test::accumulated_mldsa(10000),
            "5ff5e196f0b830c3b10a9eb5358e7c98a3a20136cb677f3ae3b90175c3ace329");
}

}  // namespace
}  // namespace pelk::pq

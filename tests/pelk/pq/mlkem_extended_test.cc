// The long accumulated ML-KEM-768 run (label "extended").
#include <gtest/gtest.h>

#include "mlkem_accumulated.h"

namespace pelk::pq {
namespace {

TEST(MlKem768Extended, Accumulated10000) {
  EXPECT_EQ(test::accumulated_mlkem(10000),
            "f959d18d3d1180121433bf0e05f11e7908cf9d03edc150b2b07cb90bef5bc1c1");
}

}  // namespace
}  // namespace pelk::pq

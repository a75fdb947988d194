// The one conversion from global display coordinates to root pixels.
#include <gtest/gtest.h>

#include <limits>

#include "main/platform/geometry.h"

namespace quillmar::platform {
namespace {

TEST(GlobalSpace, ConvertsRoundsAndClampsToWhatXCanRepresent) {
  struct Case {
    GlobalSpace space;
    double x, y;
    RootPoint root;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {{0, 0, 1.0}, 640, 400, {640, 400}},
      {{1280, 0, 1.0}, -10, 5, {1270, 5}},   // left of a primary that starts right of the root origin
      {{0, 0, 1.0}, 10.5, -10.5, {11, -11}}, // halves away from zero
      {{0, 0, 1.0}, 10.49, 0.51, {10, 1}},
      {{100, 50, 2.0}, 10.25, 20, {121, 90}},
      {{0, 0, 1.0}, 1e9, -1e9, {32767, -32768}},
      {{0, 0, 1.0}, inf, -inf, {32767, -32768}},
      {{7, 9, 1.0}, nan, nan, {7, 9}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.space.toRoot(c.x, c.y), c.root) << c.x << "," << c.y;
}

} // namespace
} // namespace quillmar::platform

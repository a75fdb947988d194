// The one conversion between global display coordinates and root pixels.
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
      {{0, 0, 1.0}, 10.5, -10.5, {11, -10}}, // halves go right and down, on both sides of 0
      {{0, 0, 1.0}, 10.49, 0.51, {10, 1}},
      {{100, 50, 2.0}, 10.25, 20, {121, 90}},
      {{0, 0, 2.0}, 640, 400, {1280, 800}},  // a 200 % desktop
      {{0, 0, 2.0}, 0.25, -0.25, {1, 0}},    // 0.5 and -0.5 pixels
      {{1280, 0, 2.0}, -0.75, 0, {1279, 0}}, // -1.5 pixels from a primary right of the origin
      {{0, 0, 1.25}, 10, 13, {13, 16}},      // 12.5 and 16.25 pixels
      {{0, 0, 1.5}, 333.3, -333.3, {500, -500}},
      {{0, 0, 1.0}, 1e9, -1e9, {32767, -32768}},
      {{0, 0, 2.0}, 16384, -16385, {32767, -32768}},
      {{0, 0, 1.0}, inf, -inf, {32767, -32768}},
      {{7, 9, 1.0}, nan, nan, {7, 9}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.space.toRoot(c.x, c.y), c.root) << c.x << "," << c.y << " at scale " << c.space.scale;
}

TEST(GlobalSpace, RootRectanglesComeBackInPointsAndRoundTrip) {
  const GlobalSpace space{1280, 100, 2.0};
  // A monitor left of the primary and a window on it.
  EXPECT_EQ(space.toGlobal(0, 100, 1280, 800), (Rect{-640, 0, 640, 400}));
  EXPECT_EQ(space.toGlobal(1281, 99, 3, 5), (Rect{0.5, -0.5, 1.5, 2.5}));
  // Every pixel's point goes back to that pixel.
  for (const double scale : {1.0, 1.25, 1.5, 2.0, 3.0}) {
    const GlobalSpace s{-37, 11, scale};
    for (int px = -40; px < 40; ++px) {
      const Rect r = s.toGlobal(px, px, 1, 1);
      EXPECT_EQ(s.toRoot(r.x, r.y), (RootPoint{static_cast<std::int16_t>(px), static_cast<std::int16_t>(px)}))
          << px << " at scale " << scale;
    }
  }
}

TEST(GlobalSpace, PixelsOfADrawingRoundUp) {
  struct Case {
    double scale, points;
    int pixels;
  };
  const Case cases[] = {{1.0, 48, 48}, {2.0, 48, 96}, {1.25, 56, 70}, {1.1, 10, 11},
                        {1.5, 0.1, 1}, {1.0, 0, 0},   {2.0, -3, 0},   {1.0, 1e9, 32767}};
  for (const Case &c : cases)
    EXPECT_EQ((GlobalSpace{0, 0, c.scale}).pixels(c.points), c.pixels) << c.points << " at " << c.scale;
}

} // namespace
} // namespace quillmar::platform

// The box in which two captures differ, which the GNOME wait for changes reports: in global
// points of the region the pictures show, at their scale.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "main/platform/gnome/gnome_capture.h"

namespace quillmar::platform::gnome {
namespace {

TEST(GnomeChangedBox, IsTheBoxOfTheDifferingPixelsInPointsOrNothing) {
  struct Case {
    std::string name;
    std::vector<std::pair<int, int>> changed; // pixels whose green byte changes
    Rect region;
    double scale;
    std::optional<Rect> box;
  };
  const Case cases[] = {
      {"equal pictures", {}, {10, 20, 8, 6}, 1, std::nullopt},
      {"one pixel", {{3, 2}}, {10, 20, 8, 6}, 1, Rect{13, 22, 1, 1}},
      {"the first and the last pixel", {{0, 0}, {7, 5}}, {10, 20, 8, 6}, 1, Rect{10, 20, 8, 6}},
      {"two pixels apart", {{6, 1}, {2, 4}}, {-5, 0, 8, 6}, 1, Rect{-3, 1, 5, 4}},
      {"at two pixels a point", {{3, 2}, {4, 5}}, {10, 20, 4, 3}, 2, Rect{11.5, 21, 1, 2}},
  };
  for (const Case &c : cases) {
    RgbImage before = RgbImage::black(8, 6);
    for (std::size_t i = 0; i < before.rgb.size(); ++i)
      before.rgb[i] = static_cast<std::uint8_t>(i * 7);
    RgbImage after = before;
    for (const auto &[x, y] : c.changed)
      after.rgb[after.at(x, y) + 1] ^= std::uint8_t{0x40};
    const std::optional<Rect> box = changedBox(before, after, c.region, c.scale);
    ASSERT_EQ(box.has_value(), c.box.has_value()) << c.name;
    if (box) {
      EXPECT_EQ((std::vector<double>{box->x, box->y, box->w, box->h}),
                (std::vector<double>{c.box->x, c.box->y, c.box->w, c.box->h}))
          << c.name;
    }
  }
  // Pictures of different sizes differ everywhere.
  const std::optional<Rect> resized = changedBox(RgbImage::black(8, 6), RgbImage::black(8, 5), {1, 2, 8, 6}, 1);
  ASSERT_TRUE(resized.has_value());
  EXPECT_EQ((std::vector<double>{resized->x, resized->y, resized->w, resized->h}), (std::vector<double>{1, 2, 8, 6}));
}

} // namespace
} // namespace quillmar::platform::gnome

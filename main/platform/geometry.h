// Global display coordinates and their one conversion to X root-window pixels.
#pragma once

#include <cstdint>

#include "main/platform/rect.h"

namespace quillmar::platform {

// A point in root-window pixels, within what X can represent (signed 16-bit).
struct RootPoint {
  std::int16_t x = 0;
  std::int16_t y = 0;
  bool operator==(const RootPoint &) const = default;
};

// The global display space: points, origin at the top-left corner of the primary monitor,
// x right, y down. A root pixel is origin + point * scale, rounded to the nearest pixel.
struct GlobalSpace {
  std::int32_t originX = 0; // root pixels of the primary monitor's top-left corner
  std::int32_t originY = 0;
  double scale = 1.0; // device pixels per point

  // The root pixel of a global point, clamped to the signed 16-bit range (NaN gives the
  // origin). Every crossing from global coordinates to X goes through here.
  RootPoint toRoot(double x, double y) const;

  // The global rectangle of a root-pixel rectangle (origin and size): the inverse, unrounded.
  Rect toGlobal(double x, double y, double w, double h) const {
    return {(x - originX) / scale, (y - originY) / scale, w / scale, h / scale};
  }
};

} // namespace quillmar::platform

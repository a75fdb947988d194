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

// A rectangle in root-window pixels: top-left corner and size.
struct RootRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const RootRect &) const = default;
};

// The global display space: points, origin at the top-left corner of the primary monitor,
// x right, y down. A point p lies on the root pixel o + p * s, where o is the primary monitor's
// corner and s the pixels per point. X has one pixel space for all monitors, so one scale holds
// for the whole desktop.
//
// Rounding, the one rule everywhere: a point belongs to the pixel it falls in, where the pixel
// centres lie on whole root coordinates; a point halfway between two pixels belongs to the one
// to its right or below (floor(v + 0.5)). Whole-pixel shifts thus never change how a point rounds.
struct GlobalSpace {
  std::int32_t originX = 0; // root pixels of the primary monitor's top-left corner
  std::int32_t originY = 0;
  double scale = 1.0; // root pixels per point

  // The root pixel of a global point, clamped to the signed 16-bit range (NaN gives the
  // origin). Every crossing from global coordinates to X goes through here.
  RootPoint toRoot(double x, double y) const;

  // The whole pixels that `points` spans at this scale, rounded up: the size of a drawing made
  // in points, so that nothing of it is cut off.
  int pixels(double points) const;

  // The global rectangle of a root-pixel rectangle (origin and size): the inverse, unrounded.
  // Every crossing from X to global coordinates goes through here.
  Rect toGlobal(double x, double y, double w, double h) const {
    return {(x - originX) / scale, (y - originY) / scale, w / scale, h / scale};
  }
};

} // namespace quillmar::platform

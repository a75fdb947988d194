// The conversion from global display coordinates to root-window pixels.
#include "main/platform/geometry.h"

#include <cmath>

namespace quillmar::platform {

namespace {

std::int16_t toPixel(std::int32_t origin, double point, double scale) {
  const double pixel = std::floor(static_cast<double>(origin) + point * scale + 0.5);
  if (std::isnan(pixel))
    return static_cast<std::int16_t>(origin);
  if (pixel <= -32768.0)
    return -32768;
  if (pixel >= 32767.0)
    return 32767;
  return static_cast<std::int16_t>(pixel);
}

} // namespace

RootPoint GlobalSpace::toRoot(double x, double y) const {
  return {toPixel(originX, x, scale), toPixel(originY, y, scale)};
}

int GlobalSpace::pixels(double points) const {
  // A scale such as 1.1 makes 10 points 11.000000000000002 pixels: that is still 11.
  const double v = std::ceil(points * scale - 1e-9);
  if (!(v > 0))
    return 0;
  return v >= 32767.0 ? 32767 : static_cast<int>(v);
}

} // namespace quillmar::platform

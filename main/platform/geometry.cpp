// The conversion from global display coordinates to root-window pixels.
#include "main/platform/geometry.h"

#include <cmath>

namespace quillmar::platform {

namespace {

std::int16_t toPixel(std::int32_t origin, double point, double scale) {
  const double pixel = std::round(static_cast<double>(origin) + point * scale);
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

} // namespace quillmar::platform

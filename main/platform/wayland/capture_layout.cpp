// A capture's region among the outputs.
#include "main/platform/wayland/capture_layout.h"

#include <algorithm>
#include <cmath>

namespace quillmar::platform::wayland {

// Puts outputs and capture regions into one space, global points measured from the main output's
// corner. outputBounds does the shift, and captureDisplays and captureScale both go through it; an
// output left of the main one gets a negative x.
Rect outputBounds(const OutputInfo &output, const OutputInfo &main) {
  return {static_cast<double>(output.x - main.x), static_cast<double>(output.y - main.y),
          static_cast<double>(output.width), static_cast<double>(output.height)};
}

std::optional<Rect> overlap(const Rect &a, const Rect &b) {
  const double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const double x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  // Rectangles that only touch have x1 == x0 and share nothing.
  if (!(x1 > x0) || !(y1 > y0))
    return std::nullopt;
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

std::vector<CaptureDisplay> captureDisplays(const std::vector<OutputInfo> &outputs) {
  std::vector<CaptureDisplay> out;
  const OutputInfo *main = mainOutput(outputs);
  if (main == nullptr)
    return out;
  // The loop must take references: `&o == main` compares addresses, and a copy would never match.
  for (const OutputInfo &o : outputs)
    out.push_back({outputBounds(o, *main), o.scale, &o == main});
  return out;
}

// The far edge is rounded up before the rounded corner is subtracted: x 10.6 with w 1 gives 10 and
// width 2, where rounding the width alone would lose the part past 11.
Rect wholePixels(const Rect &region) {
  const double x0 = std::floor(region.x), y0 = std::floor(region.y);
  return {x0, y0, std::max(1.0, std::ceil(region.x + region.w) - x0),
          std::max(1.0, std::ceil(region.y + region.h) - y0)};
}

double captureScale(const Rect &region, const std::vector<OutputInfo> &outputs, const OutputInfo &main) {
  double scale = 0;
  for (const OutputInfo &o : outputs)
    if (overlap(region, outputBounds(o, main)))
      scale = std::max(scale, o.scale);
  return scale;
}

} // namespace quillmar::platform::wayland

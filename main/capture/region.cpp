// Region resolution: the request's rectangle or the main display, cut to the displays.
#include "main/capture/region.h"

#include <algorithm>
#include <cmath>

namespace quillmar::capture {

// Settles which rectangle to capture, in the coordinates the displays use. The request is checked
// by itself first; the rectangle is then chosen, clipped to each display in turn, and the parts
// are joined into one. An empty optional tells of failure at each step, and nothing is kept
// between calls.
std::optional<platform::Rect> intersect(const platform::Rect &a, const platform::Rect &b) {
  const double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const double x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  if (!(x1 > x0) || !(y1 > y0))
    return std::nullopt;
  return platform::Rect{x0, y0, x1 - x0, y1 - y0};
}

std::optional<std::optional<platform::Rect>> askedRegion(const service::Request &request) {
  const int given = request.x.has_value() + request.y.has_value() + request.dx.has_value() + request.dy.has_value();
  // Only the inner optional is empty here: the request is valid but names no region. The outer one
  // is empty for a malformed request.
  if (given == 0)
    return std::optional<platform::Rect>();
  if (given != 4)
    return std::nullopt;
  const platform::Rect asked{*request.x, *request.y, *request.dx, *request.dy};
  if (!std::isfinite(asked.x) || !std::isfinite(asked.y) || !std::isfinite(asked.w) || !std::isfinite(asked.h) ||
      !(asked.w > 0) || !(asked.h > 0))
    return std::nullopt;
  return std::optional(asked);
}

std::optional<platform::Rect> onDisplays(const std::optional<platform::Rect> &asked,
                                         std::span<const platform::CaptureDisplay> displays) {
  if (displays.empty())
    return std::nullopt;
  platform::Rect wanted;
  if (asked) {
    wanted = *asked;
  } else {
    const auto main = std::find_if(displays.begin(), displays.end(), [](const auto &d) { return d.main; });
    wanted = main != displays.end() ? main->bounds : displays.front().bounds;
  }
  std::optional<platform::Rect> hull;
  for (const platform::CaptureDisplay &display : displays) {
    const auto part = intersect(wanted, display.bounds);
    if (!part)
      continue;
    if (!hull) {
      hull = part;
      continue;
    }
    const double x0 = std::min(hull->x, part->x), y0 = std::min(hull->y, part->y);
    const double x1 = std::max(hull->x + hull->w, part->x + part->w);
    const double y1 = std::max(hull->y + hull->h, part->y + part->h);
    // Parts (0,0,100,100) and (100,50,100,50) join to (0,0,200,100), which includes a corner, x
    // 100 to 200 and y 0 to 50, that neither part covers.
    hull = platform::Rect{x0, y0, x1 - x0, y1 - y0};
  }
  return hull;
}

} // namespace quillmar::capture

// A rectangle in the global display space, as the queries pass it on.
#pragma once

namespace quillmar::platform {

// Origin (top-left corner) and size in points, global display coordinates: origin at the
// top-left corner of the main display, x right, y down.
struct Rect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  bool operator==(const Rect &) const = default;
};

} // namespace quillmar::platform

// Reading the screen: the displays as a capture sees them, a region's pixels, the pointer's
// image, and a wait for the screen to report changed pixels.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "main/platform/rect.h"

namespace quillmar::platform {

// 8-bit sRGB pixels packed R, G, B, rows top first, no padding between rows.
struct RgbImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb; // width * height * 3 bytes

  // A black image of that size (sides of at least 0).
  static RgbImage black(int width, int height) {
    return {width, height, std::vector<std::uint8_t>(index(width) * index(height) * 3)};
  }
  // The offset of pixel (x, y)'s first byte.
  std::size_t at(int x, int y) const { return (index(y) * index(width) + index(x)) * 3; }
  std::size_t stride() const { return index(width) * 3; }
  static std::size_t index(int n) { return static_cast<std::size_t>(n); }
};

// One display as the capture sees it.
struct CaptureDisplay {
  Rect bounds;        // global points
  double scale = 1.0; // device pixels per point
  bool main = false;
};

// A region's pixels and the region they show: the device pixels the asked region touches, so
// `region` may be a little larger than asked. Image pixel (u, v) covers the point
// (region.x + u / scale, region.y + v / scale).
struct Capture {
  RgbImage image;
  Rect region;               // global points
  double scale = 1.0;        // image pixels per point
  bool pointerDrawn = false; // the window system drew its pointer into the pixels
};

// The pointer's picture: premultiplied 0xAARRGGBB pixels, rows top first, and where its
// top-left pixel lies.
struct PointerImage {
  int width = 0, height = 0;
  std::vector<std::uint32_t> argb;
  double x = 0, y = 0; // global points of the top-left pixel's corner
  double scale = 1.0;  // its pixels per point
};

// The screen's pixels, read through the window system's own copy. The agent keeps one instance.
// `displays` runs on the main thread (the scale comes from the toolkit there); everything else
// runs on the reader thread, one call at a time.
class ScreenCapture {
public:
  virtual ~ScreenCapture() = default;

  // The displays now, in the display system's order; empty without any. Main thread only.
  virtual std::vector<CaptureDisplay> displays() = 0;

  // The pixels of `region` (global points, lying on the displays) into `out`, at the device
  // scale of the displays it lies on; a pixel on no display reads black. `out`'s storage is
  // reused, so that a caller that keeps it pays for no fresh pages. With `pointer` the window
  // system draws its pointer into the copy where it can (out.pointerDrawn). False when the
  // window system cannot copy them.
  virtual bool capture(const Rect &region, Capture &out, bool pointer) = 0;

  // The pointer's current picture and place, for a capture the window system did not draw it
  // into; nothing when the window system does not give it.
  virtual std::optional<PointerImage> pointer() = 0;

  // Starts reporting changed pixels within `region` (global points), forgetting any earlier
  // watch. False when the window system cannot report changes.
  virtual bool watch(const Rect &region) = 0;

  // Blocks until the window system reports changed pixels in the watched region, or until
  // `deadline`: the rectangles changed since the previous call (or the watch), in global points,
  // clipped to the region, possibly overlapping. Empty at the deadline or without a watch. Never
  // spins: the thread sleeps in the window system's event wait.
  virtual std::vector<Rect> changes(std::chrono::steady_clock::time_point deadline) = 0;

  // Stops the watch, if any.
  virtual void unwatch() = 0;

  // With `hidden`, takes the agent's own windows (the arrow and the frame) off the screen, once
  // what they uncover has been painted again, so that captures show what lies below them; without,
  // puts them back as they were. Main thread only, and the captures in between run there too, so
  // that no overlay step runs meanwhile. False where the window system cannot.
  virtual bool hideOwnWindows(bool hidden) {
    (void)hidden;
    return false;
  }
};

} // namespace quillmar::platform

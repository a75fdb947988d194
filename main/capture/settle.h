// When a region has settled: no change for the quiet time, a blinking text caret aside.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "main/platform/screen_capture.h"

namespace quillmar::capture {

using Clock = std::chrono::steady_clock;

// A change confined to a caret-sized box that only toggles between two pictures, the one it
// had and one other, each held for at least kBlinkPhase, is a blink, not a change. The first
// toggle counts as a change until the box shows the picture it had again; from then on the
// toggles are ignored. Anything else that differs from the last settled picture is a change:
// a larger box, a third picture in the box, or toggles faster than a caret blinks.
inline constexpr double kBlinkWidth = 32, kBlinkHeight = 64; // points
inline constexpr auto kBlinkPhase = std::chrono::milliseconds(150);

// The box (image pixels) in which two images of one size differ; nothing when they are equal.
struct PixelBox {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0; // [x0, x1) x [y0, y1)
  bool operator==(const PixelBox &) const = default;
};
std::optional<PixelBox> differingBox(const platform::RgbImage &a, const platform::RgbImage &b);

// Follows the region's pictures, each taken after the window system reported a change.
class SettleTracker {
public:
  // `first`: the region's picture when the wait begins, at `start`; `scale`: image pixels per
  // point, for the caret's size.
  SettleTracker(platform::RgbImage first, double scale, Clock::time_point start);

  // A picture taken at `now`.
  void observe(platform::RgbImage picture, Clock::time_point now);

  // When the last change that counts happened.
  Clock::time_point lastChange() const { return lastChange_; }

  // The latest picture.
  const platform::RgbImage &latest() const { return latest_; }

private:
  bool caretSized(const PixelBox &box) const;
  std::uint64_t boxDigest(const platform::RgbImage &image, const PixelBox &box) const;
  void changed(platform::RgbImage picture, Clock::time_point now);

  platform::RgbImage settled_; // the picture the region settled on last
  platform::RgbImage latest_;
  double scale_;
  Clock::time_point lastChange_;
  // The caret's other picture: where, what, and since when; and the change time before it.
  struct Blink {
    PixelBox box;
    std::uint64_t digest = 0;
    Clock::time_point toggled;
    Clock::time_point changeBefore;
    bool confirmed = false;
    bool showing = true; // whether the other picture is on screen now
  };
  std::optional<Blink> blink_;
};

} // namespace quillmar::capture

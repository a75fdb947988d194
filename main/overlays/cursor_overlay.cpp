// The cursor overlay's placement, glide, pulse and hide steps, and the generation rule.
#include "main/overlays/cursor_overlay.h"

#include <algorithm>
#include <cmath>

namespace quillmar::overlays {

namespace {

// A wait in whole microseconds, as show() returns it (truncated).
constexpr std::uint32_t microseconds(double seconds) { return static_cast<std::uint32_t>(seconds * 1e6); }

} // namespace

double glideDuration(double distance) {
  return std::min(std::max(distance / kGlidePointsPerSecond, kGlideShortest), kGlideLongest);
}

Frame cursorFrame(const platform::GlobalSpace &space, double x, double y) {
  // X places windows by their top-left corner, so the frame comes straight from the global
  // point through the one conversion. The tip lies kTipX * scale pixels in from the corner; where
  // that is not whole (scale 1.25: 12.5), the tip lies inside pixel 12, so the corner is the
  // target's pixel less the whole pixels.
  const platform::RootPoint tip = space.toRoot(x, y);
  const int inX = static_cast<int>(std::floor(kTipX * space.scale + 1e-9));
  const int inY = static_cast<int>(std::floor(kTipY * space.scale + 1e-9));
  return {tip.x - inX, tip.y - inY, space.pixels(kCursorWidth), space.pixels(kCursorHeight), space.scale};
}

CursorOverlay::CursorOverlay(platform::ScreenSpace &screen, MakeWindow makeWindow)
    : screen_(screen), makeWindow_(std::move(makeWindow)) {}

std::uint32_t CursorOverlay::show(double x, double y, bool click) {
  if (!window)
    window = makeWindow_();
  const platform::GlobalSpace space = screen_.globalSpace();
  const Frame target = cursorFrame(space, x, y);
  ++shows;
  CursorWindow *w = window.get();

  // The window plays the pulse with the glide's or the placement's frames, and the fade after
  // them; the next show's first call drops what has not begun.
  std::uint32_t wait = 0;
  if (w->isVisible() && w->alpha() > 0.5) {
    const Frame current = w->frame();
    const double distance = std::hypot(target.x - current.x, target.y - current.y) / space.scale;
    const double duration = glideDuration(distance);
    w->animateFrame(target, duration, Curve::EaseInEaseOut, {});
    if (click)
      w->pulseLater(0, true);
    wait = microseconds(duration + kArrivalSlack);
  } else {
    w->setFrame(target);
    w->setAlpha(1.0);
    w->orderFront();
    if (click) {
      w->pulseLater(kPlacementArrival, false);
      wait = microseconds(kPlacementArrival + kPlacementSlack);
    }
  }
  // The fade starts 1.4 s from now unless a newer show's first call drops it.
  w->fadeOutAfter(kHideAfter, kFadeDuration, Curve::Default);
  return wait;
}

} // namespace quillmar::overlays

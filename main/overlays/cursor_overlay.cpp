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

CursorOverlay::CursorOverlay(platform::ScreenSpace &screen, Scheduler &scheduler, MakeWindow makeWindow)
    : screen_(screen), scheduler_(scheduler), makeWindow_(std::move(makeWindow)),
      self_(std::make_shared<CursorOverlay *>(this)) {}

std::uint32_t CursorOverlay::show(double x, double y, bool click) {
  if (!window)
    window = makeWindow_();
  const platform::GlobalSpace space = screen_.globalSpace();
  const Frame target = cursorFrame(space, x, y);
  const std::int64_t generation = ++hideGeneration;
  const std::weak_ptr<CursorOverlay *> weak = self_;
  CursorWindow *w = window.get();

  // A window that plays ahead takes the pulse with the glide's or the placement's frames; the
  // next show's calls drop it, as the generation would.
  const bool ahead = w->playsAhead();
  std::uint32_t wait = 0;
  if (w->isVisible() && w->alpha() > 0.5) {
    const Frame current = w->frame();
    const double distance = std::hypot(target.x - current.x, target.y - current.y) / space.scale;
    const double duration = glideDuration(distance);
    if (ahead) {
      w->animateFrame(target, duration, Curve::EaseInEaseOut, {});
      if (click)
        w->pulseLater(0, true);
    } else {
      w->animateFrame(target, duration, Curve::EaseInEaseOut, [weak, click, generation, w] {
        if (auto self = weak.lock())
          (*self)->arrive(click, generation, w);
      });
    }
    wait = microseconds(duration + kArrivalSlack);
  } else {
    w->setFrame(target);
    w->setAlpha(1.0);
    w->orderFront();
    if (click) {
      if (ahead) {
        w->pulseLater(kPlacementArrival, false);
      } else {
        scheduler_.after(kPlacementArrival, [weak, click, generation, w] {
          if (auto self = weak.lock())
            (*self)->arrive(click, generation, w);
        });
      }
      wait = microseconds(kPlacementArrival + kPlacementSlack);
    }
  }
  if (ahead) {
    // The fade starts 1.4 s from now unless a newer show's first call drops it.
    w->fadeOutAfter(kHideAfter, kFadeDuration, Curve::Default);
    return wait;
  }
  hideAt_ = scheduler_.clock() + kHideAfter;
  if (!hideWaits_)
    scheduleHideCheck(kHideAfter);
  return wait;
}

void CursorOverlay::scheduleHideCheck(double seconds) {
  hideWaits_ = true;
  const std::weak_ptr<CursorOverlay *> weak = self_;
  scheduler_.after(seconds, [weak] {
    if (auto self = weak.lock())
      (*self)->hideCheck();
  });
}

void CursorOverlay::arrive(bool click, std::int64_t generation, CursorWindow *target) {
  if (!click || hideGeneration != generation)
    return;
  target->pulse();
}

void CursorOverlay::hideCheck() {
  hideWaits_ = false;
  // A timer may fire within its millisecond of rounding.
  if (const double left = hideAt_ - scheduler_.clock(); left > 1e-3) {
    scheduleHideCheck(left);
    return;
  }
  if (!window)
    return;
  const std::int64_t generation = hideGeneration;
  const std::weak_ptr<CursorOverlay *> weak = self_;
  window->animateAlpha(0.0, kFadeDuration, Curve::Default, [weak, generation] {
    if (auto self = weak.lock()) {
      CursorOverlay &overlay = **self;
      // A show that came in while the fade ran keeps the window ordered in.
      if (overlay.hideGeneration == generation && overlay.window)
        overlay.window->orderOut();
    }
  });
}

} // namespace quillmar::overlays

// The cursor overlay: the arrow that glides to every pointer target and pulses on clicks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "main/overlays/overlay_window.h"
#include "main/platform/presenters.h"
#include "main/platform/screen_space.h"

namespace quillmar::overlays {

// The arrow's window size and the tip inside it, in points.
inline constexpr int kCursorWidth = 48;
inline constexpr int kCursorHeight = 56;
inline constexpr double kTipX = 10;
inline constexpr double kTipY = 10;

// Timings in seconds.
inline constexpr double kGlidePointsPerSecond = 2600;
inline constexpr double kGlideShortest = 0.15;
inline constexpr double kGlideLongest = 0.4;
inline constexpr double kArrivalSlack = 0.05;    // added to the glide in the returned wait
inline constexpr double kPlacementArrival = 0.1; // the pulse after a placement
inline constexpr double kPlacementSlack = 0.02;  // added to the placement's arrival in the returned wait
inline constexpr double kHideAfter = 1.4;
inline constexpr double kFadeDuration = 0.25;

// The glide's duration for a move of `distance` points.
double glideDuration(double distance);

// The window frame that puts the tip on the global point (x, y): the tip, drawn kTipX points in
// from the window's corner, falls in the very pixel that the point rounds to, at any scale.
Frame cursorFrame(const platform::GlobalSpace &space, double x, double y);

// The window controller. One per process in the agent (see QtOverlays); tests build their own.
class CursorOverlay final : public platform::CursorPresenter {
public:
  using MakeWindow = std::function<std::unique_ptr<CursorWindow>()>;

  // `makeWindow` is called once, on the first show.
  CursorOverlay(platform::ScreenSpace &screen, MakeWindow makeWindow);

  // Places or glides the arrow to (x, y) and returns the wait in microseconds (see
  // CursorPresenter). The window plays the pulse (with `click`) and the fade-out after it.
  std::uint32_t show(double x, double y, bool click) override;

  std::unique_ptr<CursorWindow> window; // absent until the first show, then reused
  std::int64_t shows = 0;               // how many shows there were

private:
  platform::ScreenSpace &screen_;
  MakeWindow makeWindow_;
};

} // namespace quillmar::overlays

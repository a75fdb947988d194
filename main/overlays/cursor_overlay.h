// The cursor overlay: the arrow that glides to every pointer target and pulses on clicks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "main/overlays/cursor_presenter.h"
#include "main/overlays/overlay_window.h"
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

// The window frame that puts the tip on the global point (x, y).
Frame cursorFrame(const platform::GlobalSpace &space, double x, double y);

// The window controller. One per process in the agent (`shared`); tests build their own.
class CursorOverlay final : public CursorPresenter {
public:
  using MakeWindow = std::function<std::unique_ptr<CursorWindow>()>;

  // `makeWindow` is called once, on the first show.
  CursorOverlay(platform::ScreenSpace &screen, Scheduler &scheduler, MakeWindow makeWindow);

  // The process's one instance on Qt windows, created on the first call (main thread only).
  // Every caller passes the desktop's one screen space; only the first call's is kept.
  static CursorOverlay &shared(platform::ScreenSpace &screen);

  // Places or glides the arrow to (x, y) and returns the wait in microseconds (see
  // CursorPresenter). Schedules the pulse (with `click`) and the hide check.
  std::uint32_t show(double x, double y, bool click) override;

  std::unique_ptr<CursorWindow> window; // absent until the first show, then reused
  std::int64_t hideGeneration = 0;      // bumped by every show; only the newest may pulse or hide

private:
  void arrive(bool click, std::int64_t generation, CursorWindow *target);
  void hideCheck(std::int64_t generation);

  platform::ScreenSpace &screen_;
  Scheduler &scheduler_;
  MakeWindow makeWindow_;
  // Scheduled steps hold this weakly and do nothing once the overlay is gone.
  std::shared_ptr<CursorOverlay *> self_;
};

// The pointer commands' cursor: reaches CursorOverlay::shared on first use.
class SharedCursor final : public CursorPresenter {
public:
  explicit SharedCursor(platform::ScreenSpace &screen) : screen_(screen) {}
  std::uint32_t show(double x, double y, bool click) override {
    return CursorOverlay::shared(screen_).show(x, y, click);
  }

private:
  platform::ScreenSpace &screen_;
};

} // namespace quillmar::overlays

// The later steps of a show (the pulse, the fade-out) for a cursor window that has no frame
// clock of its own: played from the scheduler, with the same rules as a window that plans them
// with its frames.
#pragma once

#include <cstdint>
#include <memory>

#include "main/overlays/overlay_window.h"

namespace quillmar::overlays {

// Wraps a window whose animations report their end (the toolkit's window, the layer-shell
// surface). Every setFrame, setAlpha, orderFront or animateFrame begins a new show: the planned
// steps of the show before are dropped unless they have begun, and a fade that has begun no
// longer orders the window out. The pulse after a glide waits for the glide's end; the fade waits
// on one timer at a time for the newest show's time, so that shows in quick succession wake the
// main thread once, at the last one's time. Main thread only.
class ScheduledCursorWindow final : public CursorWindow {
public:
  ScheduledCursorWindow(std::unique_ptr<ArrowWindow> window, Scheduler &scheduler);
  ~ScheduledCursorWindow() override;

  bool isVisible() const override { return window_->isVisible(); }
  double alpha() const override { return window_->alpha(); }
  Frame frame() const override { return window_->frame(); }
  void setFrame(const Frame &frame) override;
  void setAlpha(double alpha) override;
  void orderFront() override;
  void orderOut() override { window_->orderOut(); }
  void animateFrame(const Frame &to, double seconds, Curve curve, std::function<void()> done) override;
  void animateAlpha(double to, double seconds, Curve curve, std::function<void()> done) override;
  void pulse() override { window_->pulse(); }
  void pulseLater(double seconds, bool afterGlide) override;
  void fadeOutAfter(double delay, double seconds, Curve curve) override;

  // The window it plays on.
  ArrowWindow &window() { return *window_; }

private:
  struct State;
  void newShow();
  void scheduleFadeCheck(double seconds);
  void fadeCheck();

  std::unique_ptr<ArrowWindow> window_;
  Scheduler &scheduler_;
  // Scheduled steps and the window's callbacks hold the state weakly: nothing runs once the
  // window is gone.
  std::shared_ptr<State> state_;
};

} // namespace quillmar::overlays

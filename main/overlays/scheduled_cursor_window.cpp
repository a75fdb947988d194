// The pulse and the fade-out of a show, played from the scheduler.
#include "main/overlays/scheduled_cursor_window.h"

#include <utility>

namespace quillmar::overlays {

struct ScheduledCursorWindow::State {
  ScheduledCursorWindow *owner;
  std::int64_t show = 0;       // bumped by every call that begins a show
  std::int64_t glide = 0;      // the show whose glide runs (0: none)
  std::int64_t glidePulse = 0; // the show whose pulse waits for its glide's end (0: none)
  // The fade planned by the newest show: due at `fadeAt` on the scheduler's clock.
  std::int64_t fadeShow = 0; // 0: none planned
  double fadeAt = 0, fadeSeconds = 0;
  Curve fadeCurve = Curve::Default;
  bool checkWaits = false; // one fade check waits at a time
};

ScheduledCursorWindow::ScheduledCursorWindow(std::unique_ptr<ArrowWindow> window, Scheduler &scheduler)
    : window_(std::move(window)), scheduler_(scheduler), state_(std::make_shared<State>()) {
  state_->owner = this;
}

ScheduledCursorWindow::~ScheduledCursorWindow() = default;

void ScheduledCursorWindow::newShow() {
  ++state_->show;
  state_->glidePulse = 0;
  state_->fadeShow = 0;
}

void ScheduledCursorWindow::setFrame(const Frame &frame) {
  newShow();
  window_->setFrame(frame);
}

void ScheduledCursorWindow::setAlpha(double alpha) {
  newShow();
  window_->setAlpha(alpha);
}

void ScheduledCursorWindow::orderFront() {
  newShow();
  window_->orderFront();
}

void ScheduledCursorWindow::animateFrame(const Frame &to, double seconds, Curve curve, std::function<void()> done) {
  newShow();
  const std::int64_t show = state_->show;
  state_->glide = show;
  const std::weak_ptr<State> weak = state_;
  // A glide that a newer one replaces may report its end at once, inside the newer call: its
  // show is then no longer the newest, and its pulse is dropped.
  window_->animateFrame(to, seconds, curve, [weak, show, done = std::move(done)] {
    if (auto state = weak.lock()) {
      if (state->glide == show)
        state->glide = 0;
      if (state->glidePulse == show && state->show == show) {
        state->glidePulse = 0;
        state->owner->window_->pulse();
      }
    }
    if (done)
      done();
  });
}

void ScheduledCursorWindow::animateAlpha(double to, double seconds, Curve curve, std::function<void()> done) {
  window_->animateAlpha(to, seconds, curve, std::move(done));
}

void ScheduledCursorWindow::pulseLater(double seconds, bool afterGlide) {
  const std::int64_t show = state_->show;
  if (afterGlide && state_->glide == show) {
    state_->glidePulse = show;
    return;
  }
  const std::weak_ptr<State> weak = state_;
  scheduler_.after(seconds, [weak, show] {
    if (auto state = weak.lock(); state && state->show == show)
      state->owner->window_->pulse();
  });
}

void ScheduledCursorWindow::fadeOutAfter(double delay, double seconds, Curve curve) {
  state_->fadeShow = state_->show;
  state_->fadeAt = scheduler_.clock() + delay;
  state_->fadeSeconds = seconds;
  state_->fadeCurve = curve;
  if (!state_->checkWaits)
    scheduleFadeCheck(delay);
}

void ScheduledCursorWindow::scheduleFadeCheck(double seconds) {
  state_->checkWaits = true;
  const std::weak_ptr<State> weak = state_;
  scheduler_.after(seconds, [weak] {
    if (auto state = weak.lock())
      state->owner->fadeCheck();
  });
}

void ScheduledCursorWindow::fadeCheck() {
  state_->checkWaits = false;
  const std::int64_t show = state_->fadeShow;
  if (show == 0 || show != state_->show)
    return; // dropped by a newer show, which plans its own
  // A timer may fire within its millisecond of rounding.
  if (const double left = state_->fadeAt - scheduler_.clock(); left > 1e-3) {
    scheduleFadeCheck(left);
    return;
  }
  state_->fadeShow = 0;
  const std::weak_ptr<State> weak = state_;
  window_->animateAlpha(0.0, state_->fadeSeconds, state_->fadeCurve, [weak, show] {
    // A show that came in while the fade ran keeps the window ordered in.
    if (auto state = weak.lock(); state && state->show == show)
      state->owner->window_->orderOut();
  });
}

} // namespace quillmar::overlays

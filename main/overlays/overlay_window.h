// What the overlay controllers ask of their windows and of the clock; plain C++, no toolkit.
#pragma once

#include <functional>
#include <string>

namespace quillmar::overlays {

// A window frame in root pixels (top-left corner and size), and the root pixels per point that
// the window's drawing, made in points, takes: the global space's scale.
struct Frame {
  int x = 0, y = 0, width = 0, height = 0;
  double scale = 1.0;
  bool operator==(const Frame &) const = default;
};

// The timing curves of the overlay animations.
enum class Curve {
  EaseInEaseOut, // the glide
  EaseOut,       // the pulse
  Default,       // the fade: the toolkit's ordinary curve
};

// An overlay window: borderless, above ordinary windows, never focused, click-through, on every
// workspace, see-through wherever nothing is drawn. Main thread only.
class OverlayWindow {
public:
  virtual ~OverlayWindow() = default;

  // Whether the window is ordered in (mapped).
  virtual bool isVisible() const = 0;
  // The opacity as it is now, also while a fade runs (0 to 1).
  virtual double alpha() const = 0;
  // The frame as it is now, also while a glide runs.
  virtual Frame frame() const = 0;

  virtual void setFrame(const Frame &frame) = 0;
  virtual void setAlpha(double alpha) = 0;
  // Maps the window (if needed) and raises it above every other window.
  virtual void orderFront() = 0;
  // Unmaps the window; it stays for reuse.
  virtual void orderOut() = 0;

  // Moves the frame to `to` over `seconds` along `curve`, then calls `done` once. A newer frame
  // animation takes over from the current position; the older `done` is then still called.
  virtual void animateFrame(const Frame &to, double seconds, Curve curve, std::function<void()> done) = 0;
  // The same for the opacity.
  virtual void animateAlpha(double to, double seconds, Curve curve, std::function<void()> done) = 0;
};

// A window whose content view is the arrow: it plays the pulse when asked, and keeps no
// timeline of its own.
class ArrowWindow : public OverlayWindow {
public:
  // Plays the click pulse once around the arrow's tip.
  virtual void pulse() = 0;
};

// The cursor overlay's window: the arrow, and the later steps of each show.
class CursorWindow : public ArrowWindow {
public:
  // The later steps of a show are planned when it is made, and the window plays them (from its
  // own animation frames, or from the scheduler: ScheduledCursorWindow), so that every window
  // keeps the same timeline.
  //
  // The pulse, `seconds` from now, or when the running glide ends (`afterGlide`). A later
  // setFrame, setAlpha, orderFront or animateFrame drops it unless it has begun.
  virtual void pulseLater(double seconds, bool afterGlide) = 0;
  // Fades the opacity to 0 over `seconds` along `curve`, starting `delay` seconds from now, then
  // orders the window out. A later setFrame, setAlpha, orderFront or animateFrame drops the fade
  // if it has not begun, and keeps the window ordered in if it has.
  virtual void fadeOutAfter(double delay, double seconds, Curve curve) = 0;
};

// The presence overlay's window, its content view being the frame and its label.
class PresenceWindow : public OverlayWindow {
public:
  virtual void setLabel(const std::string &label) = 0;
  // Both at once: a window may then draw once for the two.
  virtual void setFrameAndLabel(const Frame &frame, const std::string &label) {
    setFrame(frame);
    setLabel(label);
  }
  // Makes and draws, off the screen, what a frame over the primary screen labelled `label`
  // shows, so that a first show of it only puts it on the screen. Nothing by default.
  virtual void prepare(const std::string &label) { (void)label; }
};

// Runs work on the main thread later. Scheduled work is never cancelled.
class Scheduler {
public:
  virtual ~Scheduler() = default;
  virtual void after(double seconds, std::function<void()> work) = 0;
  // Seconds on the clock that `after` counts on, from any origin.
  virtual double clock() const = 0;
};

} // namespace quillmar::overlays

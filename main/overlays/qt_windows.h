// The two overlay windows on Qt, each with its content view.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "main/overlays/qt_overlay_window.h"

namespace quillmar::overlays {

class CursorView;
class PresenceView;

class QtCursorWindow final : public QtWindow<ArrowWindow> {
public:
  explicit QtCursorWindow(platform::ScreenSpace &screen);
  void pulse() override;
  CursorView *view; // owned by the window
};

// The frame as strips along its edges (the top one with the pill), each a window of its own
// that draws the whole frame cut to its part: memory and drawing grow with the border, not with
// the area inside, which no window covers.
//
// Without a compositor the strips are children of one group window cut to the union of their
// shapes, the strips whole inside it: with the dithered glow a strip's shape is many small
// rectangles, and X uncovers one of several top-level windows cut around the shapes of the
// others, at a cost of the one count times the other; the group is shown, moved and hidden as
// one window.
class QtPresenceWindow final : public PresenceWindow {
public:
  explicit QtPresenceWindow(platform::ScreenSpace &screen);
  bool isVisible() const override;
  double alpha() const override { return strips[0]->alpha(); }
  Frame frame() const override { return frame_; }
  void setFrame(const Frame &frame) override;
  void setAlpha(double alpha) override;
  void orderFront() override;
  void orderOut() override;
  // The frame never glides: it is placed at once, then `done` runs.
  void animateFrame(const Frame &to, double seconds, Curve curve, std::function<void()> done) override;
  void animateAlpha(double to, double seconds, Curve curve, std::function<void()> done) override;
  void setLabel(const std::string &label) override;
  // A new label is drawn with the new frame, once.
  void setFrameAndLabel(const Frame &frame, const std::string &label) override;
  // Without a compositor: the strips drawn, in their group and mapped there, the group off the
  // screen; the toolkit paints them once and keeps their pixels. Nothing with a compositor, where
  // each strip would show as soon as it is mapped.
  void prepare(const std::string &label) override;

  // Top (with the pill), bottom, left, right; a strip without a part in this frame is hidden.
  std::array<std::unique_ptr<OverlayWidget>, 4> strips;
  std::array<PresenceView *, 4> views{}; // owned by their strips
  std::array<bool, 4> used{};            // whether the strip has a part in this frame
  PresenceView *view;                    // the top strip's, which draws the pill

private:
  // Makes the four strips, with an alpha channel if `translucent`.
  void makeStrips(bool translucent);
  // Replaces strips made without an alpha channel by translucent ones with the same frame and
  // label, on the root.
  void remakeTranslucent();
  // Puts the strips into the group without a compositor, onto the root with one.
  void arrange();
  // Moves the shown group to `frame` when the strips only move with it; false otherwise.
  bool moveGroup(const Frame &frame);
  // Shows the group on top, shaped anew to the strips if they changed since, or hides it.
  void showGroup(bool shown);

  platform::ScreenSpace &screen_;
  Frame frame_;
  bool shown_ = false;
  std::uint64_t group_ = 0; // the group window, made on the first show without a compositor
  bool grouped_ = false;    // whether the strips are in it
  bool reshapeQueued_ = false;
  bool reshaped_ = true;     // whether a strip changed its shape or place since the group was shaped
  bool topDrawn_ = false;    // whether the last setFrame drew the top strip anew
  bool translucent_ = false; // whether the strips have an alpha channel
};

} // namespace quillmar::overlays

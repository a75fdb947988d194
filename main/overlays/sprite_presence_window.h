// The presence frame on sprites of the window system's own: its four strips (see
// presenceStrips), each painted by the same view as elsewhere and kept as a sprite's image.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include <QVariantAnimation>
#include <QWidget>

#include "main/overlays/overlay_window.h"
#include "main/platform/screen_space.h"

namespace quillmar::overlays {

class PresenceView;

// For window systems whose sprites blend (translucent) and on which the toolkit's own windows
// show nothing (ScreenSpace::toolkitWindowsShow). A frame moved without a new size is only moved;
// a new size, scale or label paints the strips again. Main thread only.
class SpritePresenceWindow final : public PresenceWindow {
public:
  // Null when the screen space gives no translucent sprites.
  static std::unique_ptr<SpritePresenceWindow> make(platform::ScreenSpace &screen);
  ~SpritePresenceWindow() override;

  bool isVisible() const override { return visible_; }
  double alpha() const override { return alpha_; }
  Frame frame() const override { return frame_; }
  void setFrame(const Frame &frame) override;
  void setAlpha(double alpha) override;
  void orderFront() override;
  void orderOut() override;
  void animateFrame(const Frame &to, double seconds, Curve curve, std::function<void()> done) override;
  void animateAlpha(double to, double seconds, Curve curve, std::function<void()> done) override;
  void setLabel(const std::string &label) override;
  void setFrameAndLabel(const Frame &frame, const std::string &label) override;

  // Times the strips were painted (for the tests).
  int painted() const { return painted_; }

private:
  using Sprites = std::array<std::unique_ptr<platform::OverlaySprite>, 4>;
  explicit SpritePresenceWindow(Sprites sprites);
  // Paints the strips for the frame and label now and shows them in place.
  void paint();
  void moveStrips();
  static void finish(std::function<void()> &done);

  Sprites sprites_;
  std::array<int, 4> images_{}; // the kept image each strip's sprite shows (or last showed), 0 for none
  std::array<bool, 4> shows_{}; // whether the strip has pixels, shown while the window is
  std::array<QRect, 4> strips_;
  QWidget host_; // never shown: the view's parent
  PresenceView *view_;
  Frame frame_;
  double alpha_ = 1.0;
  bool visible_ = false;
  int painted_ = 0;
  QVariantAnimation glide_, fade_;
  Frame glideFrom_, glideTo_;
  std::function<void()> glideDone_, fadeDone_;
};

} // namespace quillmar::overlays

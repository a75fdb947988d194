// The cursor overlay's window on a platform sprite: every look drawn once, shown by switching.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QColor>
#include <QEasingCurve>
#include <QImage>
#include <QTimer>

#include "main/overlays/overlay_window.h"
#include "main/platform/overlay_sprite.h"
#include "main/platform/screen_space.h"

namespace quillmar::overlays {

// The arrow on a window the platform owns (platform::OverlaySprite). A look is what the arrow
// shows at one moment: the arrow alone, or with each playing ring at the frame of its pulse
// nearest its age. Each look is painted once per size, with the same painting as CursorView, and
// kept on the window system; a frame of the pulse then switches the image shown, a glide moves
// the window, and a fade sets the opacity (translucent) or cuts the kept pixels to the dithered
// shape of the opacity (shaped), none of them painting. One precise 16 ms timer drives every
// frame and stops when nothing plays. Main thread only.
class SpriteCursorWindow final : public CursorWindow {
public:
  using Clock = std::chrono::steady_clock;

  // Null when the screen space has no sprites (no X server, or the toolkit's own windows serve).
  static std::unique_ptr<SpriteCursorWindow> make(platform::ScreenSpace &screen);
  ~SpriteCursorWindow() override;

  bool isVisible() const override { return visible_; }
  double alpha() const override { return alpha_; }
  Frame frame() const override;
  void setFrame(const Frame &frame) override;
  void setAlpha(double alpha) override;
  void orderFront() override;
  void orderOut() override;
  void animateFrame(const Frame &to, double seconds, Curve curve, std::function<void()> done) override;
  void animateAlpha(double to, double seconds, Curve curve, std::function<void()> done) override;
  void pulse() override;

  // The sprite's window id, the rings still on the arrow (drawn or waiting for removal), and
  // the looks painted so far (for the tests and the benchmarks).
  std::uint64_t windowId() const { return sprite_->id(); }
  std::size_t ringCount() const { return rings_.size(); }
  int painted() const { return painted_; }
  platform::OverlaySprite &sprite() { return *sprite_; }

private:
  SpriteCursorWindow(platform::ScreenSpace &screen, std::unique_ptr<platform::OverlaySprite> sprite);

  // A pixel that shows at some opacity, with what decides at which (see ditheredShape).
  struct DitherPixel {
    int x, y;
    double opacity;   // the pixel's own, 0 to 1
    double threshold; // of its place in the pattern
  };
  struct Look {
    int image = -1;
    QImage straight;                       // straight alpha
    std::vector<platform::RootRect> shape; // at opacity 1
    std::vector<DitherPixel> dither;       // row by row, made on the look's first fade
  };
  // The look's shape at the window's opacity: the pixels ditheredShape gives, in runs.
  static std::vector<platform::RootRect> fadedShape(Look &look, double alpha);
  struct Animation {
    Clock::time_point start;
    double seconds = 0;
    QEasingCurve curve;
    std::function<void()> done;
    // The value at `now` along the curve, and whether it has ended.
    double progress(Clock::time_point now, bool &ended) const;
  };
  struct Ring {
    std::uint64_t id;
    Clock::time_point start;
  };

  // The ring frames showing at `now` (sorted), the arrow alone being none.
  std::vector<int> lookAt(Clock::time_point now) const;
  Look &look(const std::vector<int> &key);
  // Shows the look for `now` when it is not the one shown.
  void showLook(Clock::time_point now);
  // The window's opacity applied: the translucent window's own, or the shaped one's dither.
  void applyAlpha();
  // A compositing manager came or went: a new sprite of the other kind, placed and shown.
  void refreshCompositing();
  void place();
  void tick();
  void startFrames();
  void stopGlide();
  void stopFade();

  platform::ScreenSpace &screen_;
  std::unique_ptr<platform::OverlaySprite> sprite_;
  const QColor accent_;
  Frame frame_;       // the glide's end while it runs
  int x_ = 0, y_ = 0; // where the window is now
  double alpha_ = 1.0;
  bool visible_ = false;
  bool compositing_ = false;                                // what the sprite was made for
  std::map<std::vector<int>, Look> looks_;                  // for the frame's size and scale
  std::optional<std::vector<int>> shown_;                   // the look shown
  std::optional<std::vector<platform::RootRect>> reshaped_; // a fade's shape shown instead of the look's
  int fromX_ = 0, fromY_ = 0;
  std::optional<Animation> glide_;
  double fadeFrom_ = 1.0, fadeTo_ = 1.0;
  std::optional<Animation> fade_;
  std::vector<Ring> rings_;
  std::uint64_t nextRing_ = 0;
  int painted_ = 0;
  QTimer frames_;
  QObject context_; // for the rings' removal timers, gone with the window
};

} // namespace quillmar::overlays

// The overlay window recipe on Qt: a bypassing, click-through, shaped or translucent window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QImage>
#include <QPropertyAnimation>
#include <QRegion>
#include <QVariantAnimation>
#include <QWidget>

#include "main/overlays/overlay_window.h"
#include "main/platform/screen_space.h"

namespace quillmar::overlays {

// The accent blue of both overlays: sRGB (0.145, 0.388, 0.921).
QColor accentColor(double alpha = 1.0);

// The curve of an overlay animation.
QEasingCurve easingCurve(Curve curve);

// The pixels of straight-alpha `image` that show at opacity `alpha` without a compositor: those
// passing the 4 x 4 ordered-dither threshold of their place, the image lying at `origin` in the
// frame the pattern is laid on.
QRegion ditheredShape(const QImage &image, double alpha, QPoint origin);
// The threshold of that pattern at pixel (x, y) of the frame: a pixel of opacity a shows at
// window opacity alpha when a / 255.0 * alpha exceeds it.
double ditherThreshold(int x, int y);

// A window's content: draws itself in view coordinates (top-left origin, y down), in points, and
// says when its drawing changed.
class OverlayView : public QWidget {
public:
  explicit OverlayView(QWidget *window);

  // Draws everything the view shows; `painter` starts transparent, antialiased, one unit a point.
  virtual void draw(QPainter &painter) = 0;

  // What the view shows now, as a key: two drawings with the same key have the same pixels (at
  // one size), so the window keeps what it made of one. Nothing when the drawing is not kept.
  virtual std::optional<std::uint64_t> look() const { return std::nullopt; }

  // A stretch of the frame where the drawing repeats itself: each column of frame pixels x with
  // from <= x < to the same as every other one (`alongX`), or each row y.
  struct Repeat {
    bool alongX;
    int from, to;
  };
  // Where the drawing of a frame of `frame` pixels at `scale` repeats itself: the window paints
  // the start of such a stretch and copies it along. None by default.
  virtual std::vector<Repeat> repeats(QSize frame, double scale) const {
    (void)frame, (void)scale;
    return {};
  }

  // The drawing changed: the window renders, shapes and repaints it.
  void changed();

  // What the window rendered for a window without compositing, in window pixels: opaque
  // pixels, shown through the window's shape. Null while a compositing manager runs.
  void setRendered(QImage image) { rendered_ = std::move(image); }
  const QImage &rendered() const { return rendered_; }

  // Where the window's mapped part starts inside the frame the view draws in, in pixels.
  void setOffset(QPoint offset) { offset_ = offset; }

  // The pixels per point the view draws at: the global space's scale, whatever ratio the
  // toolkit gives the screen the window is on.
  void setScale(double scale) { scale_ = scale; }

  // The whole frame the view draws in, in points (larger than the view when the window is
  // clipped).
  void setFrameSize(QSizeF size) { frameSize_ = size; }
  QSizeF frameSize() const { return frameSize_; }

  int paints = 0;

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  QImage rendered_;
  QPoint offset_;
  double scale_ = 1.0;
  QSizeF frameSize_;
};

// The top-level window both overlays use. Without a compositing manager translucent pixels would
// show black and the window opacity would do nothing, so the window then renders its view itself
// and shapes the window to the pixels it draws, dithering partial opacity (the view's and the
// window's alpha) over a 4 x 4 threshold pattern.
//
// Frames are in root pixels. Qt places windows in its own units (a pixel divided by the screen's
// ratio), which cannot name every pixel at a ratio above 1, so the window is placed and shaped to
// the root pixel through the screen space after Qt has placed it; Qt then learns the frame back
// from the server. Where the screen space cannot (no X server), Qt's placement stands.
class OverlayWidget final : public QWidget {
public:
  // `clipToScreens`: map only the part of the frame that lies on the screens (the view still
  // draws as if the whole frame were there), so that a huge frame costs no huge buffers.
  OverlayWidget(platform::ScreenSpace &screen, bool clipToScreens);
  ~OverlayWidget() override;

  // Installs the content view; the window owns it.
  void setView(OverlayView *view);
  OverlayView *view() const { return view_; }

  bool overlayVisible() const { return isVisible(); }
  double alpha() const { return alpha_; }
  Frame frame() const;
  // Whether the view was drawn anew for the frame (a move alone leaves the drawing as it is).
  bool setFrame(const Frame &frame);
  // The part of the frame the window covers from the next setFrame on, in pixels from the
  // frame's top-left corner (the view still draws the whole frame, cut to the part); a null
  // rectangle (the default) is the whole frame.
  void setPart(const QRect &part);
  // Whether setFrame(to) would only move the window, its drawing and shape as they are.
  bool movesAlone(const Frame &to) const;
  // Takes `to` as the frame after something else moved the window there (its group): nothing is
  // placed, drawn or shaped. Only where movesAlone(to).
  void movedWith(const Frame &to);
  void setAlpha(double alpha);
  void orderFront();
  void orderOut();
  void animateFrame(const Frame &to, double seconds, Curve curve, std::function<void()> done);
  void animateAlpha(double to, double seconds, Curve curve, std::function<void()> done);

  // Renders the view again, for the shape or the translucent window.
  void render();

  // Paint events the view has had; the benchmarks count them.
  int paints() const { return view_ != nullptr ? view_->paints : 0; }

  bool compositing() const { return compositing_; }

  // Runs after each new shape given to the window (a fade reshapes it on every step).
  std::function<void()> reshaped;

protected:
  void resizeEvent(QResizeEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void refreshCompositing();
  // The window's opacity changed and its drawing did not.
  void applyAlpha();
  void applyGeometry();
  // The part of `frame` the window maps, root pixels.
  QRect mappedPart(const Frame &frame) const;
  void placeExactly();
  void applyShape(const QRegion &shape);
  void stopGlide();
  void stopFade();

  platform::ScreenSpace &screen_;
  bool clipToScreens_;
  OverlayView *view_ = nullptr;
  Frame frame_;        // the whole frame the view draws in, root pixels
  QRect part_;         // the part of it the window covers, pixels from its corner; null: all
  QRect mapped_;       // the part of it the window covers, root pixels
  QPoint viewOffset_;  // where the mapped part starts inside the frame, pixels
  double alpha_ = 1.0; // the window's opacity, also while fading
  bool compositing_ = false;
  // Without a compositor: what each kept look rendered to, at the current size and offset.
  struct Rendered {
    std::uint64_t look;
    QImage straight; // the view's drawing, straight alpha
    QImage opaque;   // the same pixels without alpha, as shown
    QRegion shape;   // the pixels that show at opacity 1
  };
  std::vector<Rendered> rendered_;
  QImage straight_;                   // the drawing shown now, straight alpha
  std::optional<QRegion> shapeShown_; // the shape last given to the window
  // One of each, reused: a new glide or fade takes over the running one.
  QPropertyAnimation *glide_;
  std::function<void()> glideDone_;
  QVariantAnimation *fade_;
  std::function<void()> fadeDone_;
};

// The interface of a window on top of an OverlayWidget.
template <class Base> class QtWindow : public Base {
public:
  QtWindow(platform::ScreenSpace &screen, bool clipToScreens)
      : widget(std::make_unique<OverlayWidget>(screen, clipToScreens)) {}
  bool isVisible() const override { return widget->overlayVisible(); }
  double alpha() const override { return widget->alpha(); }
  Frame frame() const override { return widget->frame(); }
  void setFrame(const Frame &frame) override { widget->setFrame(frame); }
  void setAlpha(double alpha) override { widget->setAlpha(alpha); }
  void orderFront() override { widget->orderFront(); }
  void orderOut() override { widget->orderOut(); }
  void animateFrame(const Frame &to, double seconds, Curve curve, std::function<void()> done) override {
    widget->animateFrame(to, seconds, curve, std::move(done));
  }
  void animateAlpha(double to, double seconds, Curve curve, std::function<void()> done) override {
    widget->animateAlpha(to, seconds, curve, std::move(done));
  }

  std::unique_ptr<OverlayWidget> widget;
};

// Single-shot precise timers on the application object.
class QtScheduler final : public Scheduler {
public:
  void after(double seconds, std::function<void()> work) override;
  double clock() const override;
};

} // namespace quillmar::overlays

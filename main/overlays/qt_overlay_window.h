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

// A window's content: draws itself in view coordinates (top-left origin, y down) and says when
// its drawing changed.
class OverlayView : public QWidget {
public:
  explicit OverlayView(QWidget *window);

  // Draws everything the view shows; `painter` starts transparent, antialiased.
  virtual void draw(QPainter &painter) = 0;

  // What the view shows now, as a key: two drawings with the same key have the same pixels (at
  // one size), so the window keeps what it made of one. Nothing when the drawing is not kept.
  virtual std::optional<std::uint64_t> look() const { return std::nullopt; }

  // The drawing changed: the window renders, shapes and repaints it.
  void changed();

  // What the window rendered for a window without compositing: opaque pixels, shown through
  // the window's shape. Null while a compositing manager runs.
  void setRendered(QImage image) { rendered_ = std::move(image); }
  const QImage &rendered() const { return rendered_; }

  // Where the window's mapped part starts inside the frame the view draws in.
  void setOffset(QPoint offset) { offset_ = offset; }

  // The whole frame the view draws in (larger than the view when the window is clipped).
  void setFrameSize(QSize size) { frameSize_ = size; }
  QSize frameSize() const { return frameSize_; }

  int paints = 0;

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  QImage rendered_;
  QPoint offset_;
  QSize frameSize_;
};

// The top-level window both overlays use. Without a compositing manager translucent pixels would
// show black and the window opacity would do nothing, so the window then renders its view itself
// and shapes the window to the pixels it draws, dithering partial opacity (the view's and the
// window's alpha) over a 4 x 4 threshold pattern.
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
  void setFrame(const Frame &frame);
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

private:
  void refreshCompositing();
  // The window's opacity changed and its drawing did not.
  void applyAlpha();
  void applyGeometry();
  void stopGlide();
  void stopFade();

  platform::ScreenSpace &screen_;
  bool clipToScreens_;
  OverlayView *view_ = nullptr;
  Frame frame_;        // the whole frame the view draws in
  QPoint viewOffset_;  // where the mapped part starts inside the frame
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
  QImage straight_; // the drawing shown now, straight alpha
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
};

} // namespace quillmar::overlays

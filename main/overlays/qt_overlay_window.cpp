// The overlay window on Qt: flags, geometry, animations, and the shape without a compositor.
#include "main/overlays/qt_overlay_window.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

namespace quillmar::overlays {

namespace {

// Ordered-dither thresholds: a pixel of opacity a shows when a exceeds its cell's threshold, so
// an area of opacity a shows about a of its pixels. The thresholds stop short of 0.9: nearly
// opaque drawing (the border at 0.95, the pill at 0.92) shows whole rather than speckled.
constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

double threshold(int x, int y) { return (kBayer[y & 3][x & 3] + 0.5) / 16.0 * 0.9; }

// The pixels of `image` that show at window opacity `alpha`, as one row of runs per scanline.
QRegion shapeOf(const QImage &image, double alpha) {
  std::vector<QRect> runs;
  for (int y = 0; y < image.height(); ++y) {
    const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
    int start = -1;
    for (int x = 0; x <= image.width(); ++x) {
      const bool on = x < image.width() && qAlpha(line[x]) / 255.0 * alpha > threshold(x, y);
      if (on && start < 0)
        start = x;
      if (!on && start >= 0) {
        runs.emplace_back(start, y, x - start, 1);
        start = -1;
      }
    }
  }
  QRegion region;
  if (!runs.empty())
    region.setRects(runs.data(), static_cast<int>(runs.size()));
  return region;
}

} // namespace

QColor accentColor(double alpha) { return QColor::fromRgbF(0.145F, 0.388F, 0.921F, static_cast<float>(alpha)); }

QEasingCurve easingCurve(Curve curve) {
  // The cubic timing functions of the original platform, as Bézier control points.
  QEasingCurve easing(QEasingCurve::BezierSpline);
  switch (curve) {
  case Curve::EaseInEaseOut:
    easing.addCubicBezierSegment({0.42, 0.0}, {0.58, 1.0}, {1.0, 1.0});
    break;
  case Curve::EaseOut:
    easing.addCubicBezierSegment({0.0, 0.0}, {0.58, 1.0}, {1.0, 1.0});
    break;
  case Curve::Default:
    easing.addCubicBezierSegment({0.25, 0.1}, {0.25, 1.0}, {1.0, 1.0});
    break;
  }
  return easing;
}

OverlayView::OverlayView(QWidget *window) : QWidget(window) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
}

void OverlayView::changed() {
  if (auto *overlay = dynamic_cast<OverlayWidget *>(window()))
    overlay->render();
  else
    update();
}

void OverlayView::paintEvent(QPaintEvent *) {
  ++paints;
  QPainter painter(this);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  if (!rendered_.isNull()) {
    painter.drawImage(0, 0, rendered_);
    return;
  }
  painter.fillRect(rect(), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.translate(-offset_);
  draw(painter);
}

OverlayWidget::OverlayWidget(platform::ScreenSpace &screen, bool clipToScreens)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput),
      screen_(screen), clipToScreens_(clipToScreens) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_X11DoNotAcceptFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  compositing_ = screen_.compositing();

  glide_ = new QPropertyAnimation(this, "geometry", this);
  QObject::connect(glide_, &QAbstractAnimation::finished, this, [this] {
    if (auto done = std::exchange(glideDone_, nullptr))
      done();
  });
  fade_ = new QVariantAnimation(this);
  QObject::connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
    if (fade_->state() != QAbstractAnimation::Running)
      return;
    alpha_ = value.toDouble();
    applyAlpha();
  });
  QObject::connect(fade_, &QAbstractAnimation::finished, this, [this] {
    alpha_ = fade_->endValue().toDouble();
    applyAlpha();
    if (auto done = std::exchange(fadeDone_, nullptr))
      done();
  });
}

OverlayWidget::~OverlayWidget() {
  // The animations are children of the window: no completion may run into a half-gone one.
  glide_->disconnect();
  fade_->disconnect();
}

void OverlayWidget::setView(OverlayView *view) {
  view_ = view;
  view_->setOffset(viewOffset_);
  view_->setFrameSize(QSize(frame_.width, frame_.height));
  view_->setGeometry(0, 0, width(), height());
}

Frame OverlayWidget::frame() const {
  const QPoint corner = geometry().topLeft() - viewOffset_;
  return {corner.x(), corner.y(), frame_.width, frame_.height};
}

void OverlayWidget::applyGeometry() {
  const QRect whole(frame_.x, frame_.y, frame_.width, frame_.height);
  QRect mapped = whole;
  if (clipToScreens_) {
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (primary != nullptr)
      mapped = whole.intersected(primary->virtualGeometry());
    // Nothing of it is on a screen: one pixel at its corner stands for it, off every screen.
    if (mapped.isEmpty())
      mapped = QRect(whole.topLeft(), QSize(1, 1));
  }
  viewOffset_ = mapped.topLeft() - whole.topLeft();
  setGeometry(mapped);
  if (view_ != nullptr) {
    view_->setOffset(viewOffset_);
    view_->setFrameSize(whole.size());
    view_->setGeometry(0, 0, mapped.width(), mapped.height());
  }
}

void OverlayWidget::setFrame(const Frame &frame) {
  stopGlide();
  const QSize drawn = size();
  const QPoint offset = viewOffset_;
  const bool sized = frame.width != frame_.width || frame.height != frame_.height;
  frame_ = frame;
  applyGeometry();
  // A move alone leaves the drawing and the shape as they are.
  if (sized || drawn != size() || offset != viewOffset_) {
    rendered_.clear();
    render();
  }
}

void OverlayWidget::setAlpha(double alpha) {
  stopFade();
  if (alpha == alpha_)
    return;
  alpha_ = alpha;
  applyAlpha();
}

void OverlayWidget::orderFront() {
  refreshCompositing();
  if (!isVisible())
    show();
  raise();
}

void OverlayWidget::orderOut() { hide(); }

void OverlayWidget::stopGlide() {
  if (glide_->state() == QAbstractAnimation::Stopped)
    return;
  glide_->stop(); // stopping emits no `finished`
  // As on the original platform, an interrupted animation still reports its completion.
  if (auto done = std::exchange(glideDone_, nullptr))
    done();
}

void OverlayWidget::stopFade() {
  if (fade_->state() == QAbstractAnimation::Stopped)
    return;
  fade_->stop();
  if (auto done = std::exchange(fadeDone_, nullptr))
    done();
}

void OverlayWidget::animateFrame(const Frame &to, double seconds, Curve curve, std::function<void()> done) {
  stopGlide();
  // Only the cursor glides, and its window is never clipped: the frame is the geometry.
  frame_ = to;
  glide_->setStartValue(geometry());
  glide_->setEndValue(QRect(to.x, to.y, to.width, to.height));
  glide_->setDuration(static_cast<int>(std::lround(seconds * 1000)));
  glide_->setEasingCurve(easingCurve(curve));
  glideDone_ = std::move(done);
  glide_->start();
}

void OverlayWidget::animateAlpha(double to, double seconds, Curve curve, std::function<void()> done) {
  stopFade();
  refreshCompositing();
  fade_->setStartValue(alpha_);
  fade_->setEndValue(to);
  fade_->setDuration(static_cast<int>(std::lround(seconds * 1000)));
  fade_->setEasingCurve(easingCurve(curve));
  fadeDone_ = std::move(done);
  fade_->start();
}

void OverlayWidget::refreshCompositing() {
  const bool now = screen_.compositing();
  if (now == compositing_)
    return;
  compositing_ = now;
  render();
}

void OverlayWidget::render() {
  if (view_ == nullptr)
    return;
  if (compositing_) {
    view_->setRendered({});
    straight_ = {};
    rendered_.clear();
    clearMask();
    setWindowOpacity(alpha_);
    view_->update();
    return;
  }
  const std::optional<std::uint64_t> look = view_->look();
  const Rendered *kept = nullptr;
  for (const Rendered &r : rendered_)
    if (look && r.look == *look)
      kept = &r;
  Rendered made;
  if (kept == nullptr) {
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setRenderHint(QPainter::TextAntialiasing);
      painter.translate(-viewOffset_);
      view_->draw(painter);
    }
    // Shown pixels are opaque, so they carry their own colour rather than a darkened one.
    made.straight = image.convertToFormat(QImage::Format_ARGB32);
    made.opaque = made.straight.convertToFormat(QImage::Format_RGB32);
    if (look) {
      made.look = *look;
      made.shape = shapeOf(made.straight, 1.0);
      rendered_.push_back(made);
    }
    kept = &made;
  }
  straight_ = kept->straight;
  applyAlpha();
  // The same look shows the same pixels: only a new one is painted.
  if (view_->rendered().cacheKey() != kept->opaque.cacheKey()) {
    view_->setRendered(kept->opaque);
    view_->update();
  }
}

void OverlayWidget::applyAlpha() {
  if (view_ == nullptr)
    return;
  if (compositing_) {
    // The compositor blends the window: its pixels stay as they are.
    setWindowOpacity(alpha_);
    return;
  }
  if (straight_.isNull()) {
    render();
    return;
  }
  QRegion shape;
  const auto kept = std::find_if(rendered_.begin(), rendered_.end(),
                                 [&](const Rendered &r) { return r.straight.cacheKey() == straight_.cacheKey(); });
  if (alpha_ == 1.0 && kept != rendered_.end())
    shape = kept->shape;
  else
    shape = shapeOf(straight_, alpha_);
  // An empty region would remove the shape and show the whole window: keep one pixel, outside.
  if (shape.isEmpty())
    shape = QRegion(-1, -1, 1, 1);
  if (shape != mask())
    setMask(shape);
}

void QtScheduler::after(double seconds, std::function<void()> work) {
  const auto delay = std::chrono::milliseconds(std::lround(seconds * 1000));
  QTimer::singleShot(delay, Qt::PreciseTimer, QCoreApplication::instance(), std::move(work));
}

} // namespace quillmar::overlays

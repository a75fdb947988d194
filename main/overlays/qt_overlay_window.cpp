// The overlay window on Qt: flags, geometry, animations, and the shape without a compositor.
#include "main/overlays/qt_overlay_window.h"

#include <QCoreApplication>
#include <QExposeEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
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
// The image starts at `origin` in the frame the view draws: the pattern stays on the frame's
// pixels wherever a window's part of it starts.
QRegion shapeOf(const QImage &image, double alpha, QPoint origin) {
  // The least alpha byte that shows in each cell of the pattern (256: none), found with the very
  // comparison above, which grows with the byte: a pixel then costs one comparison of integers.
  int least[4][4];
  for (int cy = 0; cy < 4; ++cy)
    for (int cx = 0; cx < 4; ++cx) {
      least[cy][cx] = 256;
      for (int a = 0; a < 256; ++a)
        if (a / 255.0 * alpha > threshold(cx, cy)) {
          least[cy][cx] = a;
          break;
        }
    }
  std::vector<QRect> runs;
  const int width = image.width();
  // Where each row's runs start: a row with the same pixels as the one a period above has the
  // same runs.
  std::vector<std::size_t> rowStart(static_cast<std::size_t>(std::max(0, image.height())) + 1);
  for (int y = 0; y < image.height(); ++y) {
    const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
    const auto at = static_cast<std::size_t>(y);
    rowStart[at] = runs.size();
    if (y >= 4 && std::memcmp(line, image.constScanLine(y - 4), static_cast<std::size_t>(width) * sizeof(QRgb)) == 0) {
      for (std::size_t i = rowStart[at - 4]; i < rowStart[at - 3]; ++i) {
        const QRect above = runs[i];
        runs.emplace_back(above.x(), y, above.width(), 1);
      }
      continue;
    }
    const int *row = least[(y + origin.y()) & 3];
    int start = -1;
    for (int x = 0; x <= width; ++x) {
      const bool on = x < width && qAlpha(line[x]) >= row[(x + origin.x()) & 3];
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

// The view's drawing of `size` pixels lying at `offset` in the frame, alpha premultiplied: one
// painting, in window pixels, so that the shape follows the drawing to the pixel at any scale.
QImage paintView(OverlayView &view, QSize size, QPoint offset, double scale) {
  QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.translate(-offset);
  painter.scale(scale, scale);
  view.draw(painter);
  return image;
}

// Copies `piece` into `image` at column (`alongX`) or row `at`; the two are as high, or as wide.
void blit(QImage &image, const QImage &piece, bool alongX, int at) {
  const auto bytes = static_cast<std::size_t>(piece.width()) * 4;
  for (int y = 0; y < piece.height(); ++y) {
    uchar *to = alongX ? image.scanLine(y) + static_cast<std::ptrdiff_t>(at) * 4 : image.scanLine(at + y);
    std::memcpy(to, piece.constScanLine(y), bytes);
  }
}

// Fills columns (`alongX`) or rows [from, to) of `image` with copies of the `period` before.
void repeat(QImage &image, bool alongX, int from, int to, int period) {
  if (alongX) {
    for (int y = 0; y < image.height(); ++y) {
      uchar *line = image.scanLine(y);
      // Each copy doubles what is there, which stays a whole number of periods.
      for (int filled = from; filled < to;) {
        const int n = std::min(filled - (from - period), to - filled);
        std::memcpy(line + static_cast<std::ptrdiff_t>(filled) * 4,
                    line + static_cast<std::ptrdiff_t>(from - period) * 4, static_cast<std::size_t>(n) * 4);
        filled += n;
      }
    }
    return;
  }
  const auto bytes = static_cast<std::size_t>(image.width()) * 4;
  for (int y = from; y < to; ++y)
    std::memcpy(image.scanLine(y), image.constScanLine(from - period + (y - from) % period), bytes);
}

// What a window without compositing shows of its view: the drawing in straight alpha, for the
// shape, and the same pixels opaque, as shown.
struct Drawing {
  QImage straight, opaque;
};

// The view's drawing of `size` pixels lying at `offset` in a frame of `frame` pixels at `scale`.
// Where the drawing repeats itself along the window's longer side, the window paints only one
// period of the stretch and copies it along: a frame's strip over a huge screen costs the
// painting of its corners and of its pill, not of its length.
Drawing drawView(OverlayView &view, QSize size, QPoint offset, QSize frame, double scale) {
  constexpr int kPeriod = 16; // a whole number of dither cells
  size = size.expandedTo(QSize(1, 1));
  const std::vector<OverlayView::Repeat> stretches = view.repeats(frame, scale);
  // The stretches copied along each axis, in window pixels, and how many pixels they save.
  std::array<std::vector<std::pair<int, int>>, 2> copied;
  std::array<long, 2> saved{};
  for (const OverlayView::Repeat &r : stretches) {
    const int axis = r.alongX ? 0 : 1;
    const int start = r.alongX ? offset.x() : offset.y();
    const int length = r.alongX ? size.width() : size.height();
    const int from = std::max(r.from - start, 0), to = std::min(r.to - start, length);
    if (to - from <= 2 * kPeriod)
      continue;
    copied[static_cast<std::size_t>(axis)].emplace_back(from + kPeriod, to);
    saved[static_cast<std::size_t>(axis)] += to - from - kPeriod;
  }
  const bool alongX = saved[0] >= saved[1];
  std::vector<std::pair<int, int>> &copies = copied[alongX ? 0 : 1];
  if (saved[alongX ? 0 : 1] < 4 * kPeriod) {
    const QImage image = paintView(view, size, offset, scale);
    // Shown pixels are opaque, so they carry their own colour rather than a darkened one.
    Drawing drawing{image.convertToFormat(QImage::Format_ARGB32), {}};
    drawing.opaque = drawing.straight.convertToFormat(QImage::Format_RGB32);
    return drawing;
  }
  std::sort(copies.begin(), copies.end());
  Drawing drawing{QImage(size, QImage::Format_ARGB32), QImage(size, QImage::Format_RGB32)};
  const int length = alongX ? size.width() : size.height();
  // Painted: everything but the copies, each stretch between them as one piece.
  int at = 0;
  const auto paint = [&](int end) {
    if (end <= at)
      return;
    const QSize piece = alongX ? QSize(end - at, size.height()) : QSize(size.width(), end - at);
    const QImage pixels = paintView(view, piece, offset + (alongX ? QPoint(at, 0) : QPoint(0, at)), scale);
    const QImage straight = pixels.convertToFormat(QImage::Format_ARGB32);
    blit(drawing.straight, straight, alongX, at);
    blit(drawing.opaque, straight.convertToFormat(QImage::Format_RGB32), alongX, at);
  };
  for (const auto &[from, to] : copies) {
    paint(from);
    at = to;
  }
  paint(length);
  for (const auto &[from, to] : copies) {
    repeat(drawing.straight, alongX, from, to, kPeriod);
    repeat(drawing.opaque, alongX, from, to, kPeriod);
  }
  return drawing;
}

// A screen's rectangle in root pixels: Qt keeps a screen's corner in pixels and divides only its
// size by the ratio.
QRect pixelGeometry(const QScreen *screen) {
  const QRect g = screen->geometry();
  const double r = screen->devicePixelRatio();
  return {g.topLeft(),
          QSize(static_cast<int>(std::lround(g.width() * r)), static_cast<int>(std::lround(g.height() * r)))};
}

// The screen that shows the root pixel `p`, else the primary one (null without screens).
const QScreen *screenAtPixel(QPoint p) {
  for (const QScreen *screen : QGuiApplication::screens())
    if (pixelGeometry(screen).contains(p))
      return screen;
  return QGuiApplication::primaryScreen();
}

// Qt's units for a rectangle of root pixels, on the screen that shows its corner: as near as Qt
// can say it (the corner rounded down, the size up).
QRect toQtUnits(const QRect &pixels) {
  const QScreen *screen = screenAtPixel(pixels.topLeft());
  if (screen == nullptr)
    return pixels;
  const QPoint o = screen->geometry().topLeft();
  const double r = screen->devicePixelRatio();
  const auto down = [r](int v) { return static_cast<int>(std::floor(v / r)); };
  const auto up = [r](int v) { return static_cast<int>(std::ceil(v / r - 1e-9)); };
  return {o.x() + down(pixels.x() - o.x()), o.y() + down(pixels.y() - o.y()), std::max(1, up(pixels.width())),
          std::max(1, up(pixels.height()))};
}

// The root pixel of a corner in Qt's units, on the screen whose Qt rectangle holds it.
QPoint toPixels(QPoint units) {
  const QScreen *screen = QGuiApplication::primaryScreen();
  for (const QScreen *s : QGuiApplication::screens())
    if (s->geometry().contains(units))
      screen = s;
  if (screen == nullptr)
    return units;
  const QPoint o = screen->geometry().topLeft();
  return o + (units - o) * screen->devicePixelRatio();
}

} // namespace

QRegion ditheredShape(const QImage &image, double alpha, QPoint origin) { return shapeOf(image, alpha, origin); }
double ditherThreshold(int x, int y) { return threshold(x, y); }

QColor accentColor(double alpha) { return QColor::fromRgbF(0.145F, 0.388F, 0.921F, static_cast<float>(alpha)); }

QEasingCurve easingCurve(Curve curve) {
  // The three timing curves (ease in and out, ease out, and the default) as cubic Bézier
  // control points.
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
  const double ratio = devicePixelRatioF();
  if (!rendered_.isNull()) {
    // Pixel for pixel onto the window.
    QImage pixels = rendered_;
    pixels.setDevicePixelRatio(ratio);
    painter.drawImage(QPointF(0, 0), pixels);
    return;
  }
  painter.fillRect(rect(), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.scale(1 / ratio, 1 / ratio);
  painter.translate(-offset_);
  painter.scale(scale_, scale_);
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
    // The glide ends in Qt's units; the frame's pixel is set on top.
    placeExactly();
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
  // Its shape and place are no longer kept for it.
  if (const WId id = internalWinId())
    screen_.forgetWindow(static_cast<std::uint64_t>(id));
}

void OverlayWidget::setView(OverlayView *view) {
  view_ = view;
  view_->setOffset(viewOffset_);
  view_->setScale(frame_.scale);
  view_->setFrameSize(QSizeF(frame_.width, frame_.height) / frame_.scale);
  view_->setGeometry(rect());
}

bool OverlayWidget::eventFilter(QObject *watched, QEvent *event) {
  // What the server uncovers of a shaped window is its shape: thousands of rectangles for a
  // dithered glow. The toolkit copies its kept pixels through each of them (with shared-memory
  // images one request each, every one clipped by the server against the window's thousands), so
  // the window takes the whole rectangle they span instead: the same pixels, one copy.
  if (event->type() == QEvent::Expose && watched == windowHandle()) {
    // The toolkit itself reads the region this way; it asks windows to handle paint events instead.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    const QRegion exposed = static_cast<QExposeEvent *>(event)->region();
    QT_WARNING_POP
    if (exposed.rectCount() > 1) {
      QExposeEvent whole(QRegion(exposed.boundingRect()));
      QCoreApplication::sendEvent(watched, &whole);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void OverlayWidget::resizeEvent(QResizeEvent *) {
  // Qt learns the size back from the server after an exact placement.
  if (view_ != nullptr)
    view_->setGeometry(rect());
}

Frame OverlayWidget::frame() const {
  if (glide_->state() != QAbstractAnimation::Running)
    return frame_;
  // Mid-glide Qt's own units are all there is; only the glide's length depends on it.
  const QPoint corner = toPixels(geometry().topLeft()) - viewOffset_;
  return {corner.x(), corner.y(), frame_.width, frame_.height, frame_.scale};
}

QRect OverlayWidget::mappedPart(const Frame &frame) const {
  const QRect whole(frame.x, frame.y, frame.width, frame.height);
  const QRect covered = part_.isNull() ? whole : part_.translated(whole.topLeft()).intersected(whole);
  QRect mapped = covered;
  if (clipToScreens_) {
    QRect screens;
    for (const QScreen *screen : QGuiApplication::screens())
      screens |= pixelGeometry(screen);
    if (!screens.isEmpty())
      mapped = covered.intersected(screens);
    // Nothing of it is on a screen: one pixel at its corner stands for it, off every screen.
    if (mapped.isEmpty())
      mapped = QRect(covered.isEmpty() ? whole.topLeft() : covered.topLeft(), QSize(1, 1));
  }
  return mapped;
}

bool OverlayWidget::movesAlone(const Frame &to) const {
  if (to.width != frame_.width || to.height != frame_.height || to.scale != frame_.scale || view_ == nullptr ||
      glide_->state() != QAbstractAnimation::Stopped)
    return false;
  // The same part of the drawing lies on the screens: only its place changes.
  const QRect mapped = mappedPart(to);
  return mapped.size() == mapped_.size() && mapped.topLeft() - QPoint(to.x, to.y) == viewOffset_;
}

void OverlayWidget::movedWith(const Frame &to) {
  mapped_ = mappedPart(to);
  frame_ = to;
}

void OverlayWidget::applyGeometry() {
  const QRect whole(frame_.x, frame_.y, frame_.width, frame_.height);
  const QRect mapped = mappedPart(frame_);
  viewOffset_ = mapped.topLeft() - whole.topLeft();
  mapped_ = mapped;
  const QRect units = toQtUnits(mapped);
  setGeometry(units);
  // Where the toolkit's units are the root's pixels, it places a shown window on the pixel itself,
  // at once: placed again, the window would send the toolkit a second configure event, which costs
  // it several round trips to the server before it gets to the paint.
  if (isVisible() && devicePixelRatioF() == 1.0 && units == mapped)
    (void)screen_.notePlaced(static_cast<std::uint64_t>(winId()),
                             {mapped.x(), mapped.y(), mapped.width(), mapped.height()});
  else
    placeExactly();
  if (view_ != nullptr) {
    view_->setOffset(viewOffset_);
    view_->setScale(frame_.scale);
    view_->setFrameSize(QSizeF(whole.size()) / frame_.scale);
    view_->setGeometry(rect());
  }
}

void OverlayWidget::placeExactly() {
  (void)screen_.placeWindow(static_cast<std::uint64_t>(winId()),
                            {mapped_.x(), mapped_.y(), mapped_.width(), mapped_.height()});
}

void OverlayWidget::setPart(const QRect &part) { part_ = part; }

bool OverlayWidget::setFrame(const Frame &frame) {
  stopGlide();
  const QRect mapped = mapped_;
  const QPoint offset = viewOffset_;
  const bool drawnAgain = frame.width != frame_.width || frame.height != frame_.height || frame.scale != frame_.scale;
  frame_ = frame;
  applyGeometry();
  // A move alone leaves the drawing and the shape as they are.
  if (drawnAgain || mapped.size() != mapped_.size() || offset != viewOffset_) {
    rendered_.clear();
    render();
    return true;
  }
  return false;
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
  if (!isVisible()) {
    (void)winId();
    if (QWindow *handle = windowHandle(); handle != nullptr)
      handle->installEventFilter(this);
    show();
    // Mapping applies the frame in Qt's units again: the exact pixel goes on top.
    placeExactly();
  }
  raise();
}

void OverlayWidget::orderOut() { hide(); }

void OverlayWidget::stopGlide() {
  if (glide_->state() == QAbstractAnimation::Stopped)
    return;
  glide_->stop(); // stopping emits no `finished`
  // An interrupted animation still reports its completion: a host waiting for it is answered.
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
  if (to.width != frame_.width || to.height != frame_.height || to.scale != frame_.scale) {
    // The scale changed between two shows: the arrow is drawn anew where it goes.
    setFrame(to);
    done();
    return;
  }
  // Only the cursor glides, and its window is never clipped: the frame is the mapped part.
  frame_ = to;
  mapped_ = QRect(to.x, to.y, to.width, to.height);
  glide_->setStartValue(geometry());
  glide_->setEndValue(toQtUnits(mapped_));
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
    shapeShown_.reset();
    if (!screen_.shapeWindow(static_cast<std::uint64_t>(winId()), std::nullopt))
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
    Drawing drawing = drawView(*view_, mapped_.size(), viewOffset_, QSize(frame_.width, frame_.height), frame_.scale);
    made.straight = std::move(drawing.straight);
    made.opaque = std::move(drawing.opaque);
    if (look) {
      made.look = *look;
      made.shape = shapeOf(made.straight, 1.0, viewOffset_);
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
  const auto kept = std::find_if(rendered_.begin(), rendered_.end(),
                                 [&](const Rendered &r) { return r.straight.cacheKey() == straight_.cacheKey(); });
  const QRegion shape =
      alpha_ == 1.0 && kept != rendered_.end() ? kept->shape : shapeOf(straight_, alpha_, viewOffset_);
  if (shapeShown_ && *shapeShown_ == shape)
    return;
  shapeShown_ = shape;
  applyShape(shape);
  if (reshaped)
    reshaped();
}

void OverlayWidget::applyShape(const QRegion &shape) {
  std::vector<platform::RootRect> rects;
  rects.reserve(static_cast<std::size_t>(shape.rectCount()));
  for (const QRect &r : shape)
    rects.push_back({r.x(), r.y(), r.width(), r.height()});
  if (screen_.shapeWindow(static_cast<std::uint64_t>(winId()), std::span<const platform::RootRect>(rects)))
    return;
  // Qt's own mask is in its units: a pixel rectangle covers the units it touches.
  const double r = devicePixelRatioF();
  QRegion units;
  if (r == 1.0) {
    units = shape;
  } else {
    for (const QRect &p : shape) {
      const QPoint from(static_cast<int>(std::floor(p.left() / r)), static_cast<int>(std::floor(p.top() / r)));
      const QPoint to(static_cast<int>(std::ceil((p.right() + 1) / r)),
                      static_cast<int>(std::ceil((p.bottom() + 1) / r)));
      units += QRect(from, to - QPoint(1, 1));
    }
  }
  // An empty region would remove the shape and show the whole window: keep one unit, outside.
  if (units.isEmpty())
    units = QRegion(-1, -1, 1, 1);
  setMask(units);
}

void QtScheduler::after(double seconds, std::function<void()> work) {
  const auto delay = std::chrono::milliseconds(std::lround(seconds * 1000));
  QTimer::singleShot(delay, Qt::PreciseTimer, QCoreApplication::instance(), std::move(work));
}

double QtScheduler::clock() const {
  // The toolkit's timers count on the monotonic clock.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace quillmar::overlays

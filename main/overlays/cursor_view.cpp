// Drawing the arrow and playing the pulse rings.
#include "main/overlays/cursor_view.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "main/overlays/cursor_overlay.h"

namespace quillmar::overlays {

namespace {

// Draws the cursor arrow and its click rings, and decides when a repaint can reuse a finished
// image. A pulse adds a ring to a shared list and starts one frame clock, whose ticks ask for a
// redraw. Each redraw reads the ring ages: with at most one ring playing, its age is rounded to a
// frame number that picks a kept image, while overlapping rings are painted afresh at their exact
// ages.
constexpr double kRingSize = 34;
constexpr double kRingLine = 3;
constexpr double kRingOpacity = 0.85;
constexpr double kRingScaleFrom = 0.35;
constexpr auto kRingLifetime = std::chrono::milliseconds(kRingLifetimeMilliseconds);

} // namespace

QPainterPath arrowPath() {
  // Offsets from the tip; y grows downward.
  static constexpr QPointF kVertices[] = {{0, 0},     {0, 27},      {6.4, 20.6}, {10.5, 29.3},
                                          {15.4, 27}, {11.3, 18.8}, {19.1, 18.8}};
  QPainterPath path;
  path.moveTo(QPointF(kTipX, kTipY) + kVertices[0]);
  for (std::size_t i = 1; i < std::size(kVertices); ++i)
    path.lineTo(QPointF(kTipX, kTipY) + kVertices[i]);
  path.closeSubpath();
  return path;
}

CursorView::CursorView(QWidget *window) : OverlayView(window), accent(accentColor()), tip(kTipX, kTipY) {
  frames_.setTimerType(Qt::PreciseTimer);
  frames_.setInterval(kFrameMilliseconds);
  QObject::connect(&frames_, &QTimer::timeout, this, [this] {
    bool playing = false;
    for (const Ring &ring : rings_)
      playing = playing || ring.age.elapsed() < kPulseMilliseconds;
    if (!playing)
      frames_.stop();
    // Runs on the stopping tick too, so the last redraw shows the arrow without its faded ring.
    changed();
  });
}

namespace {

// Whether `painter` puts a pixel of an image drawn at its origin on exactly one device pixel.
bool pixelExact(const QPainter &painter) {
  // A scaled painter or a fractional offset would resample the kept image, so draw() then paints
  // the vectors instead.
  const QTransform &t = painter.deviceTransform();
  return t.type() <= QTransform::TxTranslate && t.dx() == std::round(t.dx()) && t.dy() == std::round(t.dy()) &&
         painter.opacity() == 1.0 && painter.compositionMode() == QPainter::CompositionMode_SourceOver;
}

} // namespace

std::optional<int> CursorView::shownFrame() const {
  std::optional<int> shown = -1;
  for (const Ring &ring : rings_) {
    const qint64 age = ring.age.elapsed();
    if (age >= kPulseMilliseconds)
      continue; // faded out: draws nothing
    // A second playing ring has no single frame number, so the look cannot be kept.
    if (*shown >= 0)
      return std::nullopt;
    shown = pulseFrame(age);
  }
  return shown;
}

std::optional<std::uint64_t> CursorView::look() const {
  const std::optional<int> frame = shownFrame();
  if (!frame)
    return std::nullopt;
  // Shifts -1, the arrow alone, to key 0; a ring at age 100 is at frame 6 and gets key 7.
  return static_cast<std::uint64_t>(*frame + 1);
}

void CursorView::draw(QPainter &painter) {
  const std::optional<int> frame = shownFrame();
  if (frame && pixelExact(painter)) {
    painter.drawImage(QPointF(0, 0), lookImage(*frame));
    return;
  }
  paint(painter, frame);
}

const QImage &CursorView::lookImage(int frame) {
  const auto index = static_cast<std::size_t>(frame + 1);
  // The last playing age, 449 ms, gives frame 28 and index 29, so the 31 slots made on first use
  // suffice and returned references stay valid.
  if (looks_.size() <= index)
    looks_.resize(static_cast<std::size_t>(kPulseFrames) + 2);
  QImage &image = looks_[std::min(index, looks_.size() - 1)];
  if (image.isNull()) {
    image = QImage(kCursorWidth, kCursorHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Paints from the frame number, not the ring's running age, so the kept image suits every
    // later ring at that frame.
    paint(painter, frame);
  }
  return image;
}

namespace {

void paintArrow(QPainter &painter, const QColor &accent) {
  static const QPainterPath arrow = arrowPath();
  painter.fillPath(arrow, Qt::black);
  // Mitred corners, as the arrow's outline has always been drawn: the tip stays sharp.
  QPen outline(accent, 2.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  outline.setMiterLimit(5.0);
  painter.strokePath(arrow, outline);
}

// The ring `elapsed` of the way through its pulse (1 and beyond: gone).
void paintRing(QPainter &painter, const QColor &accent, double elapsed) {
  static const QEasingCurve curve = easingCurve(Curve::EaseOut);
  const double progress = curve.valueForProgress(std::min(1.0, elapsed));
  // At progress 0.5 the scale is 0.675: radius 11.475, line width about 2 and opacity 0.425.
  const double scale = kRingScaleFrom + (1.0 - kRingScaleFrom) * progress;
  const double opacity = kRingOpacity * (1.0 - progress);
  if (opacity <= 0)
    return;
  // Keeps this ring's opacity, pen and brush from leaking into whatever is painted next.
  painter.save();
  painter.setOpacity(opacity);
  // The whole ring layer scales about the tip, its line width included.
  painter.setPen(QPen(accent, kRingLine * scale));
  painter.setBrush(Qt::NoBrush);
  const double radius = kRingSize / 2 * scale;
  painter.drawEllipse(QPointF(kTipX, kTipY), radius, radius);
  painter.restore();
}

// Frame 14 is 224 ms into the pulse, about 0.498 of it.
double frameElapsed(int frame) { return static_cast<double>(frame * kFrameMilliseconds) / kPulseMilliseconds; }

} // namespace

void paintCursorLook(QPainter &painter, const QColor &accent, std::span<const int> ringFrames) {
  paintArrow(painter, accent);
  for (const int frame : ringFrames)
    paintRing(painter, accent, frameElapsed(frame));
}

void CursorView::paint(QPainter &painter, std::optional<int> frame) const {
  paintArrow(painter, accent);
  if (frame) {
    if (*frame >= 0)
      paintRing(painter, accent, frameElapsed(*frame));
    return;
  }
  // Rings past their pulse may still be listed here; paintRing clamps them to full progress, where
  // the opacity is 0.
  for (const Ring &ring : rings_)
    paintRing(painter, accent, static_cast<double>(ring.age.elapsed()) / kPulseMilliseconds);
}

void CursorView::pulse() {
  // The id ties the delayed removal to this ring, however many pulses overlap.
  const std::uint64_t id = nextRing_++;
  rings_.push_back({id, {}});
  // The age must run before changed() below, which may read it at once.
  rings_.back().age.start();
  // Starting a running timer again would postpone its next tick for the rings already playing.
  if (!frames_.isActive())
    frames_.start();
  QTimer::singleShot(kRingLifetime, Qt::PreciseTimer, this, [this, id] {
    // Its pulse ended 50 ms ago and the frame clock drew it gone: nothing to redraw.
    rings_.remove_if([id](const Ring &ring) { return ring.id == id; });
  });
  changed();
}

} // namespace quillmar::overlays

// The overlay windows on layer surfaces: frames, animations, and painting the views into the
// surfaces' buffers.
#include "main/overlays/wayland_overlays.h"

#include <QImage>
#include <QPainter>
#include <QString>

#include <cmath>
#include <utility>

#include "main/overlays/cursor_view.h"
#include "main/overlays/presence_view.h"
#include "main/overlays/scheduled_cursor_window.h"

namespace quillmar::overlays {

// Shows the cursor and presence windows by painting their views into layer-surface buffers.
// Setters, glides, fades and pulses change the stored frame, opacity or view and end in update(),
// which does nothing while the window is hidden. Otherwise it cuts the frame into parts, gives
// each a surface and hands over paint() to fill the pixels. A glide step asks only for a move,
// while a fade, a pulse or a new label asks for new pixels.
platform::GlobalSpace LayoutSpace::globalSpace() {
  const auto outputs = shell_.outputs();
  const platform::wayland::OutputInfo *main = platform::wayland::mainOutput(outputs);
  if (main == nullptr)
    return {};
  return {main->x, main->y, 1.0};
}

LayerOverlay::LayerOverlay(platform::wayland::LayerShell &shell, Parts parts)
    : shell_(shell), parts_(std::move(parts)) {
  QObject::connect(&glide_, &QVariantAnimation::valueChanged, &glide_, [this](const QVariant &value) {
    // Qt can also emit valueChanged when start or end values are set on a stopped animation;
    // without this check, preparing a glide would already move the frame.
    if (glide_.state() != QAbstractAnimation::Running)
      return;
    const double t = value.toDouble();
    // From x 100 to 301 at t 0.25 this gives 150.25, rounded to 150.
    frame_.x = static_cast<int>(std::lround(glideFrom_.x + (glideTo_.x - glideFrom_.x) * t));
    frame_.y = static_cast<int>(std::lround(glideFrom_.y + (glideTo_.y - glideFrom_.y) * t));
    update(false);
  });
  QObject::connect(&glide_, &QAbstractAnimation::finished, &glide_, [this] {
    frame_ = glideTo_;
    update(false);
    // The member is emptied before the call, so a completion that starts another glide can store
    // its own callback here.
    if (auto done = std::exchange(glideDone_, nullptr))
      done();
  });
  QObject::connect(&fade_, &QVariantAnimation::valueChanged, &fade_, [this](const QVariant &value) {
    if (fade_.state() != QAbstractAnimation::Running)
      return;
    alpha_ = value.toDouble();
    update(true);
  });
  QObject::connect(&fade_, &QAbstractAnimation::finished, &fade_, [this] {
    alpha_ = fade_.endValue().toDouble();
    update(true);
    if (auto done = std::exchange(fadeDone_, nullptr))
      done();
  });
  frames_.setTimerType(Qt::PreciseTimer);
  frames_.setInterval(CursorView::kFrameMilliseconds);
  QObject::connect(&frames_, &QTimer::timeout, &frames_, [this] {
    // Stopping the timer does not skip the update below, so the state in which nothing plays any
    // more is painted too.
    if (!playing_ || !playing_())
      frames_.stop();
    update(true);
  });
}

LayerOverlay::~LayerOverlay() {
  // No completion may run into a half-gone window.
  glide_.disconnect();
  fade_.disconnect();
  frames_.disconnect();
}

// A running glide ends first, and its completion runs before the sizes are compared. A change of
// position alone moves the surfaces without a repaint.
void LayerOverlay::setFrame(const Frame &frame) {
  stopGlide();
  const bool drawnAgain = frame.width != frame_.width || frame.height != frame_.height || frame.scale != frame_.scale;
  frame_ = frame;
  update(drawnAgain);
}

void LayerOverlay::setAlpha(double alpha) {
  // This comes before the comparison, so setting the very opacity a fade has just reached still
  // ends that fade.
  stopFade();
  if (alpha == alpha_)
    return;
  alpha_ = alpha;
  update(true);
}

void LayerOverlay::orderFront() {
  if (visible_)
    return;
  visible_ = true;
  // Changes made while hidden were only stored, so the surfaces need a full repaint now.
  update(true);
}

// Running animations are not stopped: they go on changing the stored state and still call their
// completions, but update() draws nothing.
void LayerOverlay::orderOut() {
  visible_ = false;
  hideAll();
}

void LayerOverlay::hideAll() {
  for (const auto &layer : layers_)
    layer->hide();
}

std::uint64_t LayerOverlay::frames() const {
  std::uint64_t n = 0;
  for (const auto &layer : layers_)
    n += layer->frames();
  return n;
}

void LayerOverlay::stopGlide() {
  if (glide_.state() == QAbstractAnimation::Stopped)
    return;
  // Qt emits finished only when an animation reaches its end, so the completion is called by hand
  // below. The frame stays at the last step shown.
  glide_.stop();
  // An interrupted animation still reports its completion.
  if (auto done = std::exchange(glideDone_, nullptr))
    done();
}

void LayerOverlay::stopFade() {
  if (fade_.state() == QAbstractAnimation::Stopped)
    return;
  fade_.stop();
  if (auto done = std::exchange(fadeDone_, nullptr))
    done();
}

void LayerOverlay::animateFrame(const Frame &to, double seconds, Curve curve, std::function<void()> done) {
  stopGlide();
  if (to.width != frame_.width || to.height != frame_.height || to.scale != frame_.scale) {
    // The scale changed between two shows: the arrow is drawn anew where it goes.
    setFrame(to);
    done();
    return;
  }
  glideFrom_ = frame_;
  glideTo_ = to;
  // The animation runs over progress, not positions, so one value drives both x and y.
  glide_.setStartValue(0.0);
  glide_.setEndValue(1.0);
  glide_.setDuration(static_cast<int>(std::lround(seconds * 1000)));
  glide_.setEasingCurve(easingCurve(curve));
  // Stored before the start, because an animation of zero duration finishes inside start().
  glideDone_ = std::move(done);
  glide_.start();
}

void LayerOverlay::animateAlpha(double to, double seconds, Curve curve, std::function<void()> done) {
  stopFade();
  // Starts from the opacity an interrupted fade left behind, so there is no jump.
  fade_.setStartValue(alpha_);
  fade_.setEndValue(to);
  fade_.setDuration(static_cast<int>(std::lround(seconds * 1000)));
  fade_.setEasingCurve(easingCurve(curve));
  fadeDone_ = std::move(done);
  fade_.start();
}

// A later call replaces the condition and repaints at once, but keeps the beat of a timer already
// running.
void LayerOverlay::play(std::function<bool()> playing) {
  playing_ = std::move(playing);
  update(true);
  if (!frames_.isActive())
    frames_.start();
}

void LayerOverlay::update(bool repaint) {
  if (!visible_)
    return;
  const std::vector<QRect> parts =
      parts_ ? parts_(frame_) : std::vector<QRect>{QRect(0, 0, frame_.width, frame_.height)};
  // Surfaces are added but never removed. If a frame goes from four parts to two, the last two are
  // hidden below and kept for reuse.
  while (layers_.size() < parts.size())
    layers_.push_back(std::make_unique<platform::wayland::LayerWindow>(shell_));
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    if (i >= parts.size() || parts[i].isEmpty()) {
      layers_[i]->hide();
      continue;
    }
    const QRect part = parts[i];
    layers_[i]->show(
        {frame_.x + part.x(), frame_.y + part.y(), part.width(), part.height()}, repaint,
        [this, part](std::uint8_t *pixels, int width, int height, int stride, int scale, int offsetX, int offsetY) {
          // Adding the part's corner turns an offset within the surface into one within the whole
          // frame, which is what paint() expects.
          paint(pixels, width, height, stride, scale, part.x() + offsetX, part.y() + offsetY);
        });
  }
}

void LayerOverlay::paint(std::uint8_t *pixels, int width, int height, int stride, int scale, int offsetX, int offsetY) {
  if (view_ == nullptr)
    return;
  view_->setScale(frame_.scale);
  view_->setFrameSize(QSizeF(frame_.width, frame_.height) / frame_.scale);
  // Qt's premultiplied ARGB in native 32-bit words is the compositor's ARGB8888.
  QImage image(pixels, width, height, stride, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setOpacity(alpha_);
  // The painter applies the last transform first. With both scales 2 and an offset of 10, a view's
  // x of 30 becomes 60 in the frame, 50 after the shift and 100 in the buffer.
  painter.scale(scale, scale);
  painter.translate(-offsetX, -offsetY);
  painter.scale(frame_.scale, frame_.scale);
  view_->draw(painter);
}

LayerCursorWindow::LayerCursorWindow(platform::wayland::LayerShell &shell) : LayerSurfaceWindow(shell) {
  view = new CursorView(overlay.host());
  overlay.setView(view);
}

void LayerCursorWindow::pulse() {
  view->pulse();
  // The rings' frames follow the view's clock; the last one draws the arrow alone.
  overlay.play([view = view] { return view->ringCount() > 0; });
}

// The frame as its strips: nothing covers the area inside, whose pixels would all be clear.
LayerPresenceWindow::LayerPresenceWindow(platform::wayland::LayerShell &shell)
    : LayerSurfaceWindow(shell, [](const Frame &frame) {
        const std::array<QRect, 4> strips = presenceStrips(frame.width, frame.height, frame.scale);
        return std::vector<QRect>(strips.begin(), strips.end());
      }) {
  view = new PresenceView(overlay.host());
  overlay.setView(view);
}

void LayerPresenceWindow::setLabel(const std::string &label) {
  view->setLabel(QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size())));
  overlay.changed();
}

std::unique_ptr<WaylandOverlays> WaylandOverlays::open() {
  auto shell = platform::wayland::LayerShell::open();
  if (!shell)
    return nullptr;
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<WaylandOverlays>(new WaylandOverlays(std::move(shell)));
}

WaylandOverlays::WaylandOverlays(std::unique_ptr<platform::wayland::LayerShell> shell)
    : shell_(std::move(shell)), events_(shell_->fd(), QSocketNotifier::Read), space(*shell_),
      cursor(space,
             [this] {
               return std::make_unique<ScheduledCursorWindow>(std::make_unique<LayerCursorWindow>(*shell_), scheduler);
             }),
      presence(space, [this] { return std::make_unique<LayerPresenceWindow>(*shell_); }) {
  QObject::connect(&events_, &QSocketNotifier::activated, &events_, [this] {
    // A lost compositor ends the overlays' drawing, nothing else.
    if (!shell_->dispatch())
      events_.setEnabled(false);
  });
}

// The desktop only borrows these pointers, so this object must outlive their use.
void WaylandOverlays::fill(platform::Desktop &desktop) {
  desktop.cursor = &cursor;
  desktop.presence = &presence;
}

} // namespace quillmar::overlays

// The presence frame's strips as sprite images; the glide and the fade on the toolkit's clock.
#include "main/overlays/sprite_presence_window.h"

#include <cmath>
#include <utility>

#include <QImage>
#include <QPainter>

#include "main/overlays/presence_view.h"
#include "main/overlays/qt_overlay_window.h"

namespace quillmar::overlays {

// Shows one frame and its label on several translucent sprites, giving up with null if the screen
// yields none or an opaque one. Painting happens when the size, the scale or the label changes,
// and it sets which strips have an image; moves, fades and ordering then work on the painted
// sprites. Glides and fades run on separate animations, so they may overlap. A call that replaces
// a running animation stops it and runs its completion first, and only then reads or changes the
// state both share.
std::unique_ptr<SpritePresenceWindow> SpritePresenceWindow::make(platform::ScreenSpace &screen) {
  Sprites sprites;
  for (auto &sprite : sprites) {
    sprite = screen.makeSprite(true);
    if (!sprite || !sprite->translucent())
      return nullptr;
  }
  return std::unique_ptr<SpritePresenceWindow>(new SpritePresenceWindow(std::move(sprites)));
}

SpritePresenceWindow::SpritePresenceWindow(Sprites sprites)
    : sprites_(std::move(sprites)), view_(new PresenceView(&host_)) {
  QObject::connect(&glide_, &QVariantAnimation::valueChanged, &glide_, [this](const QVariant &value) {
    // Setting the start or end value can change the current value while nothing runs; only a
    // running glide may move the strips.
    if (glide_.state() != QAbstractAnimation::Running)
      return;
    const double t = value.toDouble();
    // Rounded from the fixed start, so errors don't add up: from 100 to 301 at t = 0.5 gives
    // 200.5, placed at 201.
    frame_.x = static_cast<int>(std::lround(glideFrom_.x + (glideTo_.x - glideFrom_.x) * t));
    frame_.y = static_cast<int>(std::lround(glideFrom_.y + (glideTo_.y - glideFrom_.y) * t));
    moveStrips();
  });
  QObject::connect(&glide_, &QAbstractAnimation::finished, &glide_, [this] {
    frame_ = glideTo_;
    moveStrips();
    finish(glideDone_);
  });
  QObject::connect(&fade_, &QVariantAnimation::valueChanged, &fade_, [this](const QVariant &value) {
    if (fade_.state() != QAbstractAnimation::Running)
      return;
    alpha_ = value.toDouble();
    for (const auto &sprite : sprites_)
      sprite->setOpacity(alpha_);
  });
  QObject::connect(&fade_, &QAbstractAnimation::finished, &fade_, [this] {
    alpha_ = fade_.endValue().toDouble();
    for (const auto &sprite : sprites_)
      sprite->setOpacity(alpha_);
    finish(fadeDone_);
  });
}

SpritePresenceWindow::~SpritePresenceWindow() {
  // No completion may run into a half-gone window.
  glide_.disconnect();
  fade_.disconnect();
}

// Empties the member before calling, so a completion runs once and may itself start an animation
// that stores a new one there.
void SpritePresenceWindow::finish(std::function<void()> &done) {
  if (auto call = std::exchange(done, nullptr))
    call();
}

void SpritePresenceWindow::paint() {
  strips_ = presenceStrips(frame_.width, frame_.height, frame_.scale);
  view_->setScale(frame_.scale);
  view_->setFrameSize(QSizeF(frame_.width, frame_.height) / frame_.scale);
  for (std::size_t i = 0; i < strips_.size(); ++i) {
    platform::OverlaySprite &sprite = *sprites_[i];
    const QRect strip = strips_[i];
    int image = 0;
    if (!strip.isEmpty()) {
      QImage pixels(strip.size(), QImage::Format_ARGB32_Premultiplied);
      pixels.fill(Qt::transparent);
      {
        QPainter painter(&pixels);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        // The shift is in device pixels and so comes before the scale: at scale 2, logical x 8
        // lands at 16, which is 6 in a strip starting at 10.
        painter.translate(-strip.x(), -strip.y());
        painter.scale(frame_.scale, frame_.scale);
        view_->draw(painter);
      }
      // Rows of a 32-bit image have no padding, so width times height words cover it. The
      // painter's scope has closed by now, so the drawing is finished.
      const auto *words = reinterpret_cast<const std::uint32_t *>(pixels.constBits());
      image = sprite.keep({words, static_cast<std::size_t>(pixels.width()) * static_cast<std::size_t>(pixels.height())},
                          pixels.width(), pixels.height(), {});
    }
    // 0 means no image, either for an empty strip or because keep() gave none; moveStrips and
    // orderFront then pass the strip over.
    shows_[i] = image != 0;
    if (!shows_[i]) {
      // The image it showed stays kept until another one replaces it: a sprite keeps the image
      // it shows.
      sprite.unmap();
      continue;
    }
    sprite.place({frame_.x + strip.x(), frame_.y + strip.y(), strip.width(), strip.height()});
    sprite.show(image);
    // The old image goes only after the new one is shown, since a sprite holds on to the image it
    // shows.
    if (const int old = std::exchange(images_[i], image); old != 0)
      sprite.drop(old);
    if (visible_)
      sprite.raise();
  }
  ++painted_;
}

void SpritePresenceWindow::moveStrips() {
  for (std::size_t i = 0; i < strips_.size(); ++i)
    if (shows_[i])
      sprites_[i]->move(frame_.x + strips_[i].x(), frame_.y + strips_[i].y());
}

void SpritePresenceWindow::setFrame(const Frame &frame) { setFrameAndLabel(frame, view_->label().toStdString()); }

void SpritePresenceWindow::setLabel(const std::string &label) { setFrameAndLabel(frame_, label); }

void SpritePresenceWindow::setFrameAndLabel(const Frame &frame, const std::string &label) {
  if (glide_.state() != QAbstractAnimation::Stopped) {
    // Stopping a glide midway emits no finished signal, so its completion has to be run by hand.
    glide_.stop();
    finish(glideDone_);
  }
  const QString text = QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
  // Compared before frame_ and the label are overwritten. The painted_ test forces the first
  // painting even when nothing differs from the initial values.
  const bool drawnAgain = painted_ == 0 || frame.width != frame_.width || frame.height != frame_.height ||
                          frame.scale != frame_.scale || text != view_->label();
  frame_ = frame;
  if (text != view_->label())
    view_->setLabel(text, false);
  if (drawnAgain)
    paint();
  else
    moveStrips();
}

void SpritePresenceWindow::setAlpha(double alpha) {
  if (fade_.state() != QAbstractAnimation::Stopped) {
    fade_.stop();
    finish(fadeDone_);
  }
  alpha_ = alpha;
  for (const auto &sprite : sprites_)
    sprite->setOpacity(alpha_);
}

void SpritePresenceWindow::orderFront() {
  visible_ = true;
  for (std::size_t i = 0; i < sprites_.size(); ++i)
    if (shows_[i])
      sprites_[i]->raise();
}

// Leaves shows_ and the images alone, so orderFront can bring the same strips back without
// painting.
void SpritePresenceWindow::orderOut() {
  visible_ = false;
  for (const auto &sprite : sprites_)
    sprite->unmap();
}

void SpritePresenceWindow::animateFrame(const Frame &to, double seconds, Curve curve, std::function<void()> done) {
  if (glide_.state() != QAbstractAnimation::Stopped) {
    glide_.stop();
    finish(glideDone_);
  }
  // A glide only moves painted strips, so a new size or scale jumps to the target at once and
  // completes before returning.
  if (to.width != frame_.width || to.height != frame_.height || to.scale != frame_.scale) {
    setFrame(to);
    done();
    return;
  }
  glideFrom_ = frame_;
  glideTo_ = to;
  glide_.setStartValue(0.0);
  glide_.setEndValue(1.0);
  glide_.setDuration(static_cast<int>(std::lround(seconds * 1000)));
  glide_.setEasingCurve(easingCurve(curve));
  // Stored before start(), because an animation of zero length can finish inside that call.
  glideDone_ = std::move(done);
  glide_.start();
}

void SpritePresenceWindow::animateAlpha(double to, double seconds, Curve curve, std::function<void()> done) {
  if (fade_.state() != QAbstractAnimation::Stopped) {
    fade_.stop();
    finish(fadeDone_);
  }
  // Starts from the opacity reached so far, so a fade that interrupts another doesn't jump.
  fade_.setStartValue(alpha_);
  fade_.setEndValue(to);
  fade_.setDuration(static_cast<int>(std::lround(seconds * 1000)));
  fade_.setEasingCurve(easingCurve(curve));
  fadeDone_ = std::move(done);
  fade_.start();
}

} // namespace quillmar::overlays

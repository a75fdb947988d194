// The arrow's looks kept on a platform sprite, and the one frame timer of its animations.
#include "main/overlays/sprite_cursor_window.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "main/overlays/cursor_view.h"
#include "main/overlays/qt_overlay_window.h"

namespace quillmar::overlays {

namespace {

// Looks with two rings or more (pulses under half a second apart) kept at most; beyond that the
// ones not shown are forgotten and painted again when they come back.
constexpr std::size_t kKeptRingPairs = 64;

std::vector<platform::RootRect> rectsOf(const QRegion &region) {
  std::vector<platform::RootRect> rects;
  rects.reserve(static_cast<std::size_t>(region.rectCount()));
  for (const QRect &r : region)
    rects.push_back({r.x(), r.y(), r.width(), r.height()});
  return rects;
}

std::span<const std::uint32_t> pixelsOf(const QImage &image) {
  return {reinterpret_cast<const std::uint32_t *>(image.constBits()),
          static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height())};
}

} // namespace

double SpriteCursorWindow::Animation::progress(Clock::time_point now, bool &ended) const {
  const double elapsed = std::chrono::duration<double>(now - start).count();
  ended = elapsed >= seconds;
  return ended ? 1.0 : curve.valueForProgress(elapsed / seconds);
}

std::unique_ptr<SpriteCursorWindow> SpriteCursorWindow::make(platform::ScreenSpace &screen) {
  auto sprite = screen.makeSprite(screen.compositing());
  if (!sprite)
    return nullptr;
  return std::unique_ptr<SpriteCursorWindow>(new SpriteCursorWindow(screen, std::move(sprite)));
}

SpriteCursorWindow::SpriteCursorWindow(platform::ScreenSpace &screen, std::unique_ptr<platform::OverlaySprite> sprite)
    : screen_(screen), sprite_(std::move(sprite)), accent_(accentColor()) {
  compositing_ = screen_.compositing();
  frames_.setTimerType(Qt::PreciseTimer);
  frames_.setInterval(kFrameMilliseconds);
  QObject::connect(&frames_, &QTimer::timeout, &context_, [this] { tick(); });
}

SpriteCursorWindow::~SpriteCursorWindow() { frames_.stop(); }

Frame SpriteCursorWindow::frame() const {
  if (!glide_)
    return frame_;
  return {x_, y_, frame_.width, frame_.height, frame_.scale};
}

void SpriteCursorWindow::setFrame(const Frame &frame) {
  stopGlide();
  if (frame.width != frame_.width || frame.height != frame_.height || frame.scale != frame_.scale) {
    // Another size or scale: every look is painted anew.
    for (auto &[key, look] : looks_)
      if (!shown_ || key != *shown_)
        sprite_->drop(look.image);
    std::optional<int> shownImage;
    if (shown_)
      shownImage = looks_[*shown_].image;
    looks_.clear();
    frame_ = frame;
    shown_.reset();
    x_ = frame.x, y_ = frame.y;
    place();
    showLook(Clock::now());
    if (shownImage)
      sprite_->drop(*shownImage);
    return;
  }
  frame_ = frame;
  x_ = frame.x, y_ = frame.y;
  sprite_->move(x_, y_);
  showLook(Clock::now());
}

void SpriteCursorWindow::place() { sprite_->place({x_, y_, frame_.width, frame_.height}); }

void SpriteCursorWindow::setAlpha(double alpha) {
  stopFade();
  if (alpha == alpha_)
    return;
  alpha_ = alpha;
  applyAlpha();
}

void SpriteCursorWindow::orderFront() {
  refreshCompositing();
  if (!shown_)
    showLook(Clock::now());
  sprite_->raise();
  visible_ = true;
}

void SpriteCursorWindow::orderOut() {
  sprite_->unmap();
  visible_ = false;
}

void SpriteCursorWindow::animateFrame(const Frame &to, double seconds, Curve curve, std::function<void()> done) {
  stopGlide();
  if (to.width != frame_.width || to.height != frame_.height || to.scale != frame_.scale) {
    // The scale changed between two shows: the arrow is drawn anew where it goes.
    setFrame(to);
    done();
    return;
  }
  frame_ = to;
  fromX_ = x_, fromY_ = y_;
  // Whole milliseconds, as the toolkit's animations take their durations.
  glide_ = Animation{Clock::now(), static_cast<double>(std::lround(seconds * 1000)) / 1000, easingCurve(curve),
                     std::move(done)};
  startFrames();
}

void SpriteCursorWindow::animateAlpha(double to, double seconds, Curve curve, std::function<void()> done) {
  stopFade();
  refreshCompositing();
  fadeFrom_ = alpha_;
  fadeTo_ = to;
  fade_ = Animation{Clock::now(), static_cast<double>(std::lround(seconds * 1000)) / 1000, easingCurve(curve),
                    std::move(done)};
  startFrames();
}

void SpriteCursorWindow::pulse() {
  const std::uint64_t id = nextRing_++;
  const Clock::time_point now = Clock::now();
  rings_.push_back({id, now});
  QTimer::singleShot(std::chrono::milliseconds(kRingLifetimeMilliseconds), Qt::PreciseTimer, &context_, [this, id] {
    // Its pulse ended 50 ms ago and the frame clock showed it gone: nothing to show.
    std::erase_if(rings_, [id](const Ring &ring) { return ring.id == id; });
  });
  startFrames();
  showLook(now);
}

void SpriteCursorWindow::stopGlide() {
  if (!glide_)
    return;
  // As on the original platform, an interrupted animation still reports its completion; the
  // window stays where the glide had taken it.
  auto done = std::move(glide_->done);
  glide_.reset();
  if (done)
    done();
}

void SpriteCursorWindow::stopFade() {
  if (!fade_)
    return;
  auto done = std::move(fade_->done);
  fade_.reset();
  if (done)
    done();
}

void SpriteCursorWindow::startFrames() {
  if (!frames_.isActive())
    frames_.start();
}

void SpriteCursorWindow::tick() {
  const Clock::time_point now = Clock::now();
  if (glide_) {
    bool ended = false;
    const double p = glide_->progress(now, ended);
    // Whole pixels toward the end, as the toolkit interpolates a rectangle.
    x_ = static_cast<int>(fromX_ + (frame_.x - fromX_) * p);
    y_ = static_cast<int>(fromY_ + (frame_.y - fromY_) * p);
    sprite_->move(x_, y_);
    if (ended) {
      auto done = std::move(glide_->done);
      glide_.reset();
      if (done)
        done();
    }
  }
  if (fade_) {
    bool ended = false;
    const double p = fade_->progress(now, ended);
    alpha_ = ended ? fadeTo_ : fadeFrom_ + (fadeTo_ - fadeFrom_) * p;
    applyAlpha();
    if (ended) {
      auto done = std::move(fade_->done);
      fade_.reset();
      if (done)
        done();
    }
  }
  showLook(now);
  const bool playing = std::any_of(rings_.begin(), rings_.end(), [&](const Ring &ring) {
    return now - ring.start < std::chrono::milliseconds(kPulseMilliseconds);
  });
  if (!glide_ && !fade_ && !playing)
    frames_.stop();
}

std::vector<int> SpriteCursorWindow::lookAt(Clock::time_point now) const {
  std::vector<int> frames;
  for (const Ring &ring : rings_) {
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - ring.start).count();
    if (age < kPulseMilliseconds)
      frames.push_back(pulseFrame(age));
  }
  std::sort(frames.begin(), frames.end());
  return frames;
}

SpriteCursorWindow::Look &SpriteCursorWindow::look(const std::vector<int> &key) {
  if (auto kept = looks_.find(key); kept != looks_.end())
    return kept->second;
  if (key.size() > 1 && static_cast<std::size_t>(std::count_if(looks_.begin(), looks_.end(), [](const auto &entry) {
                          return entry.first.size() > 1;
                        })) >= kKeptRingPairs) {
    std::erase_if(looks_, [&](const auto &entry) {
      const bool forget = entry.first.size() > 1 && (!shown_ || entry.first != *shown_);
      if (forget)
        sprite_->drop(entry.second.image);
      return forget;
    });
  }
  // Painted in window pixels, as the toolkit's window painted the view: the arrow's points
  // scaled to the frame's scale, onto transparent pixels.
  QImage image(std::max(1, frame_.width), std::max(1, frame_.height), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(frame_.scale, frame_.scale);
    paintCursorLook(painter, accent_, key);
  }
  ++painted_;
  Look made;
  made.straight = image.convertToFormat(QImage::Format_ARGB32);
  made.shape = rectsOf(ditheredShape(made.straight, 1.0, QPoint(0, 0)));
  // Shaped, the pixels that show are opaque, in their own colour rather than a darkened one.
  const QImage shown = sprite_->translucent() ? image : made.straight.convertToFormat(QImage::Format_RGB32);
  made.image = sprite_->keep(pixelsOf(shown), shown.width(), shown.height(), made.shape);
  return looks_.emplace(key, std::move(made)).first->second;
}

void SpriteCursorWindow::showLook(Clock::time_point now) {
  std::vector<int> key = lookAt(now);
  if (shown_ && *shown_ == key)
    return;
  const Look &shown = look(key);
  sprite_->show(shown.image);
  shown_ = std::move(key);
  reshaped_.reset();
  if (!sprite_->translucent() && alpha_ != 1.0)
    applyAlpha();
}

void SpriteCursorWindow::applyAlpha() {
  if (sprite_->translucent()) {
    // The compositor blends the window: its pixels stay as they are.
    sprite_->setOpacity(alpha_);
    return;
  }
  if (!shown_)
    return;
  Look &shown = looks_.at(*shown_);
  if (alpha_ == 1.0) {
    if (reshaped_) {
      sprite_->show(shown.image); // its own shape again
      reshaped_.reset();
    }
    return;
  }
  std::vector<platform::RootRect> shape = fadedShape(shown, alpha_);
  if (reshaped_ && *reshaped_ == shape)
    return;
  sprite_->reshape(shape);
  reshaped_ = std::move(shape);
}

std::vector<platform::RootRect> SpriteCursorWindow::fadedShape(Look &look, double alpha) {
  if (look.dither.empty()) {
    // Only the pixels with some opacity can show; each keeps the very values the whole-image
    // dither compares, so the shape is the same to the pixel.
    for (int y = 0; y < look.straight.height(); ++y) {
      const auto *line = reinterpret_cast<const QRgb *>(look.straight.constScanLine(y));
      for (int x = 0; x < look.straight.width(); ++x)
        if (qAlpha(line[x]) > 0)
          look.dither.push_back({x, y, qAlpha(line[x]) / 255.0, ditherThreshold(x, y)});
    }
  }
  std::vector<platform::RootRect> runs;
  for (const DitherPixel &p : look.dither) {
    if (!(p.opacity * alpha > p.threshold))
      continue;
    if (!runs.empty() && runs.back().y == p.y && runs.back().x + runs.back().width == p.x)
      ++runs.back().width;
    else
      runs.push_back({p.x, p.y, 1, 1});
  }
  return runs;
}

void SpriteCursorWindow::refreshCompositing() {
  const bool now = screen_.compositing();
  if (now == compositing_)
    return;
  auto sprite = screen_.makeSprite(now);
  if (!sprite)
    return;
  compositing_ = now;
  // A new window of the other kind, its looks kept on it anew.
  looks_.clear();
  shown_.reset();
  reshaped_.reset();
  sprite_ = std::move(sprite);
  place();
  showLook(Clock::now());
  if (sprite_->translucent())
    sprite_->setOpacity(alpha_);
  if (visible_)
    sprite_->raise();
}

} // namespace quillmar::overlays

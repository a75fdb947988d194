// The arrow's looks kept on a platform sprite, and the frames of its animations.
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

// A duration in seconds on the clock's own grain.
SpriteCursorWindow::Clock::duration clockSpan(double seconds) {
  return std::chrono::duration_cast<SpriteCursorWindow::Clock::duration>(std::chrono::duration<double>(seconds));
}

// Whole milliseconds, as the toolkit's animations take their durations.
double wholeMilliseconds(double seconds) { return static_cast<double>(std::lround(seconds * 1000)) / 1000; }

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
    : screen_(screen), sprite_(std::move(sprite)), accent_(accentColor()), player_([this] {
        // On the player's thread: the ended animations are told on the main thread.
        QMetaObject::invokeMethod(
            &context_, [this] { settle(); }, Qt::QueuedConnection);
      }) {
  compositing_ = screen_.compositing();
}

SpriteCursorWindow::~SpriteCursorWindow() {
  auto hold = player_.hold();
  player_.callAt(hold, {}, nullptr);
  player_.stop(hold);
}

void SpriteCursorWindow::keep(Dones &dones, std::function<void()> done) {
  // An animation nobody waits for reports to nobody: the player's thread then has nothing to
  // hand to the main thread, and does not wake it.
  if (done)
    dones.push_back(std::move(done));
}

void SpriteCursorWindow::run(Dones &dones) {
  for (auto &done : dones)
    done();
}

const SpriteCursorWindow::Shown &SpriteCursorWindow::shownNow(const platform::SpritePlayer::Hold &hold) const {
  const std::size_t played = player_.played(hold);
  return played == 0 || played > plannedStates_.size() ? planBase_ : plannedStates_[played - 1];
}

void SpriteCursorWindow::sync(const platform::SpritePlayer::Hold &hold, Dones &dones) {
  current_ = shownNow(hold);
  const std::size_t played = player_.played(hold);
  if (glide_ && glide_->endFrame < played) {
    keep(dones, std::move(glide_->done));
    glide_.reset();
  }
  if (fade_ && fade_->endFrame < played) {
    keep(dones, std::move(fade_->done));
    fade_.reset();
  }
  const Clock::time_point now = Clock::now();
  // Its pulse ended 50 ms ago and the frames showed it gone: nothing to show.
  std::erase_if(rings_, [&](const Ring &ring) {
    return now - ring.start >= std::chrono::milliseconds(kRingLifetimeMilliseconds);
  });
}

void SpriteCursorWindow::settle() {
  Dones dones;
  {
    auto hold = player_.hold();
    sync(hold, dones);
  }
  run(dones);
}

bool SpriteCursorWindow::isVisible() const {
  auto hold = player_.hold();
  return shownNow(hold).mapped;
}

double SpriteCursorWindow::alpha() const {
  auto hold = player_.hold();
  return shownNow(hold).alpha;
}

Frame SpriteCursorWindow::frame() const {
  auto hold = player_.hold();
  if (!glide_ || glide_->endFrame < player_.played(hold))
    return frame_;
  const Shown &shown = shownNow(hold);
  return {shown.x, shown.y, frame_.width, frame_.height, frame_.scale};
}

std::size_t SpriteCursorWindow::ringCount() const {
  auto hold = player_.hold();
  const Clock::time_point now = Clock::now();
  return static_cast<std::size_t>(std::count_if(rings_.begin(), rings_.end(), [&](const Ring &ring) {
    return now - ring.start < std::chrono::milliseconds(kRingLifetimeMilliseconds);
  }));
}

bool SpriteCursorWindow::playing() const {
  auto hold = player_.hold();
  return player_.playing(hold);
}

void SpriteCursorWindow::setFrame(const Frame &frame) {
  Dones dones;
  {
    auto hold = player_.hold();
    sync(hold, dones);
    keepForNewShow();
    stopGlide(dones);
    setFrameHeld(frame);
    plan(hold);
  }
  run(dones);
}

void SpriteCursorWindow::setFrameHeld(const Frame &frame) {
  if (frame.width != frame_.width || frame.height != frame_.height || frame.scale != frame_.scale) {
    // Another size or scale: every look is painted anew.
    for (auto &[key, look] : looks_)
      if (!current_.look || key != *current_.look)
        sprite_->drop(look.image);
    std::optional<int> shownImage;
    if (current_.look)
      shownImage = looks_[*current_.look].image;
    looks_.clear();
    frame_ = frame;
    current_.look.reset();
    current_.reshaped.reset();
    current_.x = frame.x, current_.y = frame.y;
    place();
    showLook(Clock::now());
    if (shownImage)
      sprite_->drop(*shownImage);
    return;
  }
  frame_ = frame;
  current_.x = frame.x, current_.y = frame.y;
  sprite_->move(current_.x, current_.y);
  showLook(Clock::now());
}

void SpriteCursorWindow::place() { sprite_->place({current_.x, current_.y, frame_.width, frame_.height}); }

void SpriteCursorWindow::setAlpha(double alpha) {
  Dones dones;
  {
    auto hold = player_.hold();
    sync(hold, dones);
    keepForNewShow();
    stopFade(dones);
    if (alpha != current_.alpha) {
      current_.alpha = alpha;
      Change change;
      alphaChange(current_, change);
      apply(change);
    }
    plan(hold);
  }
  run(dones);
}

void SpriteCursorWindow::orderFront() {
  Dones dones;
  {
    auto hold = player_.hold();
    sync(hold, dones);
    keepForNewShow();
    refreshCompositing(hold);
    if (!current_.look)
      showLook(Clock::now());
    sprite_->raise();
    current_.mapped = true;
    plan(hold);
  }
  run(dones);
}

void SpriteCursorWindow::orderOut() {
  Dones dones;
  {
    auto hold = player_.hold();
    sync(hold, dones);
    sprite_->unmap();
    current_.mapped = false;
    plan(hold);
  }
  run(dones);
}

void SpriteCursorWindow::animateFrame(const Frame &to, double seconds, Curve curve, std::function<void()> done) {
  Dones dones;
  {
    auto hold = player_.hold();
    sync(hold, dones);
    keepForNewShow();
    stopGlide(dones);
    if (to.width != frame_.width || to.height != frame_.height || to.scale != frame_.scale) {
      // The scale changed between two shows: the arrow is drawn anew where it goes.
      setFrameHeld(to);
      keep(dones, std::move(done));
    } else {
      frame_ = to;
      fromX_ = current_.x, fromY_ = current_.y;
      glide_ = Animation{Clock::now(), wholeMilliseconds(seconds), easingCurve(curve), std::move(done)};
    }
    plan(hold);
  }
  run(dones);
}

void SpriteCursorWindow::animateAlpha(double to, double seconds, Curve curve, std::function<void()> done) {
  Dones dones;
  {
    auto hold = player_.hold();
    sync(hold, dones);
    stopFade(dones);
    refreshCompositing(hold);
    fadeFrom_ = current_.alpha;
    fadeTo_ = to;
    fade_ = Animation{Clock::now(), wholeMilliseconds(seconds), easingCurve(curve), std::move(done)};
    plan(hold);
  }
  run(dones);
}

void SpriteCursorWindow::pulse() {
  Dones dones;
  {
    auto hold = player_.hold();
    sync(hold, dones);
    const Clock::time_point now = Clock::now();
    rings_.push_back({nextRing_++, now});
    showLook(now);
    plan(hold);
  }
  run(dones);
}

void SpriteCursorWindow::pulseLater(double seconds, bool afterGlide) {
  Dones dones;
  {
    auto hold = player_.hold();
    sync(hold, dones);
    const Clock::time_point now = Clock::now();
    Clock::time_point start = now + clockSpan(seconds);
    if (afterGlide)
      start = glide_ ? glide_->start + clockSpan(glide_->seconds) : now;
    rings_.push_back({nextRing_++, start});
    showLook(now);
    plan(hold);
  }
  run(dones);
}

void SpriteCursorWindow::fadeOutAfter(double delay, double seconds, Curve curve) {
  auto hold = player_.hold();
  const Clock::time_point start = Clock::now() + clockSpan(delay);
  plannedFade_ = PlannedFade{start, seconds, curve};
  // Planned when it begins rather than now: a show before then would otherwise cancel frames that
  // the server then makes at once, the fade with them.
  player_.callAt(hold, start, [this] { beginPlannedFade(); });
}

void SpriteCursorWindow::beginPlannedFade() {
  Dones dones;
  {
    auto hold = player_.hold();
    if (!plannedFade_ || Clock::now() < plannedFade_->start)
      return; // dropped by a show, or planned again for later
    sync(hold, dones);
    stopFade(dones);
    fadeFrom_ = current_.alpha;
    fadeTo_ = 0.0;
    const PlannedFade planned = *std::exchange(plannedFade_, std::nullopt);
    fade_ = Animation{planned.start, wholeMilliseconds(planned.seconds), easingCurve(planned.curve), {}};
    fade_->ordersOut = true;
    // Its frames keep time from its start, whenever the thread woke.
    gridFrom_ = planned.start;
    plan(hold);
    gridFrom_.reset();
  }
  if (!dones.empty()) {
    // Their owners live on the main thread.
    QMetaObject::invokeMethod(
        &context_, [dones = std::move(dones)]() mutable { run(dones); }, Qt::QueuedConnection);
  }
}

void SpriteCursorWindow::keepForNewShow() {
  const Clock::time_point now = Clock::now();
  std::erase_if(rings_, [&](const Ring &ring) { return ring.start > now; });
  plannedFade_.reset();
  if (fade_)
    fade_->ordersOut = false;
}

void SpriteCursorWindow::stopGlide(Dones &dones) {
  if (!glide_)
    return;
  // An interrupted animation still reports its completion (a host waiting for it is answered);
  // the window stays where the glide had taken it.
  keep(dones, std::move(glide_->done));
  glide_.reset();
}

void SpriteCursorWindow::stopFade(Dones &dones) {
  if (!fade_)
    return;
  keep(dones, std::move(fade_->done));
  fade_.reset();
}

void SpriteCursorWindow::plan(const platform::SpritePlayer::Hold &hold) {
  // After the animations' start times (taken with the hold held), as the toolkit's timer started.
  const Clock::time_point now = Clock::now();
  Clock::time_point due = firstDue(hold, now);
  planBase_ = current_;
  plannedStates_.clear();
  plannedLooks_.clear();
  if (current_.look)
    plannedLooks_.insert(*current_.look);
  bool gliding = glide_.has_value(), fading = fade_.has_value();
  const bool idle = !gliding && !fading && !ringsPlay(now) && (!current_.look || *current_.look == lookAt(due));
  Shown shown = current_;
  platform::SpriteTimeline timeline;
  if (sprite_->timesFrames() && player_.playing(hold))
    restate(now, shown, timeline);
  while (!idle) {
    if (!gliding && !fading && !ringsPlay(due, false))
      due = untilPulse(due);
    planFrame(due, shown, gliding, fading, timeline);
    if (!gliding && !fading && !ringsPlay(due))
      break;
    due += std::chrono::milliseconds(kFrameMilliseconds);
  }
  player_.play(hold, *sprite_, std::move(timeline));
}

SpriteCursorWindow::Clock::time_point SpriteCursorWindow::firstDue(const platform::SpritePlayer::Hold &hold,
                                                                   Clock::time_point now) const {
  constexpr auto kFrame = std::chrono::milliseconds(kFrameMilliseconds);
  // The frames keep one 16 ms grid while anything plays, and for a frame after the last one (an
  // animation that starts as another ends); otherwise the grid starts anew a frame from now.
  if (player_.playing(hold))
    return player_.nextDue(hold);
  if (gridFrom_) {
    // The first frame of that grid still to come.
    Clock::time_point due = *gridFrom_ + kFrame;
    if (due <= now)
      due += ((now - due) / kFrame + 1) * kFrame;
    return due;
  }
  if (const Clock::time_point last = player_.lastPlayed(hold); last + kFrame > now)
    return last + kFrame;
  return now + kFrame;
}

void SpriteCursorWindow::restate(Clock::time_point now, const Shown &shown, platform::SpriteTimeline &timeline) {
  // The server drops the frames still to come, and with them the requests just made here (they
  // wait behind those frames); the first frame restates what the sprite shows now.
  platform::SpriteFrame restate;
  restate.due = now;
  restate.moves = true, restate.x = shown.x, restate.y = shown.y;
  // Frames dropped there may have ordered the window out.
  restate.maps = shown.mapped;
  if (shown.look)
    restate.show = looks_.at(*shown.look).image;
  if (shown.reshaped) {
    restate.shape = 0;
    timeline.shapes.push_back(*shown.reshaped);
  }
  if (sprite_->translucent())
    restate.opacity = shown.alpha;
  timeline.frames.push_back(restate);
  plannedStates_.push_back(shown);
}

SpriteCursorWindow::Clock::time_point SpriteCursorWindow::untilPulse(Clock::time_point due) const {
  // Only a pulse still to begin: no frames until its first.
  constexpr auto kFrame = std::chrono::milliseconds(kFrameMilliseconds);
  Clock::time_point begins = Clock::time_point::max();
  for (const Ring &ring : rings_)
    if (ring.start > due)
      begins = std::min(begins, ring.start);
  if (begins != Clock::time_point::max())
    due += (begins - due + kFrame - Clock::duration(1)) / kFrame * kFrame;
  return due;
}

void SpriteCursorWindow::planFrame(Clock::time_point due, Shown &shown, bool &gliding, bool &fading,
                                   platform::SpriteTimeline &timeline) {
  platform::SpriteFrame frame;
  frame.due = due;
  Change change;
  if (gliding) {
    bool ended = false;
    const double p = glide_->progress(due, ended);
    // Whole pixels toward the end, as the toolkit interpolates a rectangle.
    const int x = static_cast<int>(fromX_ + (frame_.x - fromX_) * p);
    const int y = static_cast<int>(fromY_ + (frame_.y - fromY_) * p);
    if (x != shown.x || y != shown.y) {
      frame.moves = true, frame.x = x, frame.y = y;
      shown.x = x, shown.y = y;
    }
    if (ended) {
      gliding = false;
      glide_->endFrame = timeline.frames.size();
      frame.reported = static_cast<bool>(glide_->done);
    }
  }
  const bool changed = !shown.look || *shown.look != lookAt(due);
  if (changed)
    lookChange(shown, lookAt(due), change);
  if (fading) {
    bool ended = false;
    const double p = fade_->progress(due, ended);
    shown.alpha = ended ? fadeTo_ : fadeFrom_ + (fadeTo_ - fadeFrom_) * p;
    alphaChange(shown, change);
    if (ended) {
      fading = false;
      fade_->endFrame = timeline.frames.size();
      frame.reported = static_cast<bool>(fade_->done);
      if (fade_->ordersOut) {
        frame.unmaps = true;
        shown.mapped = false;
      }
    }
  } else if (changed && !sprite_->translucent() && shown.alpha != 1.0) {
    alphaChange(shown, change);
  }
  frame.show = change.show;
  if (change.shape) {
    frame.shape = static_cast<int>(timeline.shapes.size());
    timeline.shapes.push_back(*change.shape);
  }
  frame.opacity = change.opacity;
  timeline.frames.push_back(frame);
  plannedStates_.push_back(shown);
}

bool SpriteCursorWindow::ringsPlay(Clock::time_point now, bool orLater) const {
  return std::any_of(rings_.begin(), rings_.end(), [&](const Ring &ring) {
    return (orLater || ring.start <= now) && now - ring.start < std::chrono::milliseconds(kPulseMilliseconds);
  });
}

std::vector<int> SpriteCursorWindow::lookAt(Clock::time_point now) const {
  std::vector<int> frames;
  for (const Ring &ring : rings_) {
    if (ring.start > now)
      continue; // a pulse still to begin
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - ring.start).count();
    if (age < kPulseMilliseconds)
      frames.push_back(pulseFrame(age));
  }
  std::sort(frames.begin(), frames.end());
  return frames;
}

SpriteCursorWindow::Look &SpriteCursorWindow::look(const std::vector<int> &key) {
  plannedLooks_.insert(key);
  if (auto kept = looks_.find(key); kept != looks_.end())
    return kept->second;
  if (key.size() > 1 && static_cast<std::size_t>(std::count_if(looks_.begin(), looks_.end(), [](const auto &entry) {
                          return entry.first.size() > 1;
                        })) >= kKeptRingPairs) {
    // The looks shown now or by the frames being planned stay.
    std::erase_if(looks_, [&](const auto &entry) {
      const bool forget = entry.first.size() > 1 && !plannedLooks_.contains(entry.first) &&
                          (!current_.look || entry.first != *current_.look);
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

void SpriteCursorWindow::lookChange(Shown &shown, std::vector<int> key, Change &change) {
  change.show = look(key).image;
  change.shape.reset();
  shown.look = std::move(key);
  shown.reshaped.reset();
}

void SpriteCursorWindow::alphaChange(Shown &shown, Change &change) {
  if (sprite_->translucent()) {
    // The compositor blends the window: its pixels stay as they are.
    change.opacity = shown.alpha;
    return;
  }
  if (!shown.look)
    return;
  Look &kept = looks_.at(*shown.look);
  if (shown.alpha == 1.0) {
    if (shown.reshaped) {
      change.show = kept.image; // its own shape again
      change.shape.reset();
      shown.reshaped.reset();
    }
    return;
  }
  Shape shape = fadedShape(kept, shown.alpha);
  if (shown.reshaped == shape || (shown.reshaped && *shown.reshaped == *shape))
    return;
  change.shape = shape;
  shown.reshaped = std::move(shape);
}

void SpriteCursorWindow::apply(const Change &change) {
  if (change.show >= 0)
    sprite_->show(change.show);
  if (change.shape)
    sprite_->reshape(*change.shape);
  if (change.opacity >= 0)
    sprite_->setOpacity(change.opacity);
}

void SpriteCursorWindow::showLook(Clock::time_point now) {
  std::vector<int> key = lookAt(now);
  if (current_.look && *current_.look == key)
    return;
  Change change;
  lookChange(current_, std::move(key), change);
  if (!sprite_->translucent() && current_.alpha != 1.0)
    alphaChange(current_, change);
  apply(change);
}

SpriteCursorWindow::Shape SpriteCursorWindow::fadedShape(Look &look, double alpha) {
  if (const auto kept = look.faded.find(alpha); kept != look.faded.end())
    return kept->second;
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
  // Fades off their own grid (a hide the main thread starts) go through other opacities each time.
  constexpr std::size_t kKeptOpacities = 64;
  if (look.faded.size() >= kKeptOpacities)
    look.faded.clear();
  Shape shape = std::make_shared<const std::vector<platform::RootRect>>(std::move(runs));
  look.faded.emplace(alpha, shape);
  return shape;
}

void SpriteCursorWindow::refreshCompositing(const platform::SpritePlayer::Hold &hold) {
  const bool now = screen_.compositing();
  if (now == compositing_)
    return;
  auto sprite = screen_.makeSprite(now);
  if (!sprite)
    return;
  compositing_ = now;
  // A new window of the other kind, its looks kept on it anew; the old one plays no more.
  player_.stop(hold);
  looks_.clear();
  current_.look.reset();
  current_.reshaped.reset();
  sprite_ = std::move(sprite);
  place();
  showLook(Clock::now());
  if (sprite_->translucent())
    sprite_->setOpacity(current_.alpha);
  if (current_.mapped)
    sprite_->raise();
}

} // namespace quillmar::overlays

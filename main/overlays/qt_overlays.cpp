// The two overlay controllers on Qt windows, and the windows with their content views.
#include "main/overlays/qt_overlays.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QString>
#include <QTimer>

#include <cmath>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "main/overlays/cursor_view.h"
#include "main/overlays/presence_view.h"
#include "main/overlays/qt_windows.h"
#include "main/overlays/scheduled_cursor_window.h"
#include "main/overlays/sprite_cursor_window.h"
#include "main/overlays/sprite_presence_window.h"

namespace quillmar::overlays {

QtCursorWindow::QtCursorWindow(platform::ScreenSpace &screen) : QtWindow(screen, false) {
  view = new CursorView(widget.get());
  widget->setView(view);
}

void QtCursorWindow::pulse() { view->pulse(); }

QtPresenceWindow::QtPresenceWindow(platform::ScreenSpace &screen) : screen_(screen) {
  makeStrips(screen_.compositing());
}

void QtPresenceWindow::makeStrips(bool translucent) {
  for (std::size_t i = 0; i < strips.size(); ++i) {
    strips[i] = std::make_unique<OverlayWidget>(screen_, true);
    // Without a compositor a strip shows opaque pixels through its shape. Without an alpha
    // channel it has the depth of the group, and the server draws it into the group directly;
    // with one, the server would keep it in a pixmap of its own and copy that into the group
    // through the group's thousands of rectangles each time it is painted.
    if (!translucent)
      strips[i]->setAttribute(Qt::WA_TranslucentBackground, false);
    // Named for whoever lists the windows (the tests find the frame's strips by it).
    strips[i]->setWindowTitle(QStringLiteral("Quillmar presence frame"));
    views[i] = new PresenceView(strips[i].get());
    strips[i]->setView(views[i]);
    // A strip reshaped on its own (a fade step) reshapes the group once for all of them.
    strips[i]->reshaped = [this] {
      reshaped_ = true;
      if (!grouped_ || !shown_ || reshapeQueued_)
        return;
      reshapeQueued_ = true;
      QTimer::singleShot(0, strips[0].get(), [this] {
        if (std::exchange(reshapeQueued_, false) && grouped_ && shown_)
          showGroup(true);
      });
    };
  }
  view = views[0];
  translucent_ = translucent;
}

void QtPresenceWindow::remakeTranslucent() {
  const QString label = views[0]->label();
  if (grouped_) {
    showGroup(false);
    for (auto &strip : strips)
      (void)screen_.joinGroup(0, static_cast<std::uint64_t>(strip->winId()));
    grouped_ = false;
  }
  makeStrips(true);
  for (PresenceView *v : views)
    v->setLabel(label, false);
  // Placed and drawn anew, and shown if the frame is.
  const Frame frame = std::exchange(frame_, Frame{});
  setFrame(frame);
}

void QtPresenceWindow::arrange() {
  // A compositor draws each top-level window by itself, translucent: the strips stay on the root,
  // and strips made without an alpha channel before it came are made anew with one.
  const bool compositing = screen_.compositing();
  if (compositing && !translucent_)
    remakeTranslucent();
  const bool group = !compositing;
  if (group && group_ == 0)
    group_ = screen_.makeGroup();
  const bool wanted = group && group_ != 0;
  if (wanted == grouped_)
    return;
  if (grouped_)
    showGroup(false);
  for (auto &strip : strips)
    (void)screen_.joinGroup(wanted ? group_ : 0, static_cast<std::uint64_t>(strip->winId()));
  grouped_ = wanted;
  reshaped_ = true;
}

void QtPresenceWindow::showGroup(bool shown) {
  // Shaped now, so a reshape still queued has nothing left to do.
  reshapeQueued_ = false;
  const bool reshape = shown && std::exchange(reshaped_, false);
  if (!reshape) {
    (void)screen_.showGroup(group_, shown);
    return;
  }
  // Shaped by the strips it shows, the ones mapped in it.
  std::vector<std::uint64_t> mapped;
  for (std::size_t i = 0; i < strips.size(); ++i)
    if (used[i] && strips[i]->overlayVisible())
      mapped.push_back(static_cast<std::uint64_t>(strips[i]->winId()));
  (void)screen_.showGroup(group_, true, std::span<const std::uint64_t>(mapped));
}

bool QtPresenceWindow::isVisible() const {
  // A hidden group keeps its strips mapped inside it.
  if (!shown_)
    return false;
  for (std::size_t i = 0; i < strips.size(); ++i)
    if (used[i] && strips[i]->overlayVisible())
      return true;
  return false;
}

bool QtPresenceWindow::moveGroup(const Frame &frame) {
  if (!grouped_ || !shown_ || frame == frame_ || strips[0]->compositing())
    return false;
  const std::array<QRect, 4> parts = presenceStrips(frame.width, frame.height, frame.scale);
  for (std::size_t i = 0; i < strips.size(); ++i)
    if (used[i] != !parts[i].isEmpty() || (used[i] && !strips[i]->movesAlone(frame)))
      return false;
  if (!screen_.moveGroup(group_, frame.x - frame_.x, frame.y - frame_.y))
    return false;
  for (std::size_t i = 0; i < strips.size(); ++i)
    if (used[i])
      strips[i]->movedWith(frame);
  frame_ = frame;
  topDrawn_ = false;
  return true;
}

void QtPresenceWindow::setFrame(const Frame &frame) {
  // Without a compositor the strips go into their group before they are first shaped: a shape
  // given in the group is only kept for the group's, where one given on the root would go to the
  // server (tens of thousands of rectangles for a huge frame) and be taken off again at the join.
  if (!translucent_ && !grouped_ && !screen_.compositing())
    arrange();
  // Only moved, the strips keep their drawing and their shapes in the group: the group moves
  // with them, neither drawn nor shaped anew.
  if (moveGroup(frame))
    return;
  // Without a compositor the strips are cut to their drawing, and the dithered glow makes that
  // shape many small rectangles. Moved or reshaped while shown, a shaped window uncovers the
  // screen behind it cut around its own new shape, which costs X far more than showing it anew:
  // the group goes off the screen first and comes back once, placed and shaped.
  const bool remap = shown_ && frame != frame_ && !strips[0]->compositing();
  if (remap && grouped_)
    showGroup(false);
  else if (remap)
    for (auto &strip : strips)
      strip->orderOut();
  if (frame != frame_)
    reshaped_ = true;
  frame_ = frame;
  const std::array<QRect, 4> parts = presenceStrips(frame.width, frame.height, frame.scale);
  for (std::size_t i = 0; i < strips.size(); ++i) {
    used[i] = !parts[i].isEmpty();
    if (!used[i]) {
      strips[i]->orderOut();
      continue;
    }
    strips[i]->setPart(parts[i]);
    const bool drawn = strips[i]->setFrame(frame);
    if (i == 0)
      topDrawn_ = drawn;
    // A shown frame shows the strips it has now.
    if (shown_ && !strips[i]->overlayVisible())
      strips[i]->orderFront();
  }
  if (shown_ && grouped_)
    showGroup(true);
}

void QtPresenceWindow::setAlpha(double alpha) {
  for (auto &strip : strips)
    strip->setAlpha(alpha);
}

void QtPresenceWindow::orderFront() {
  shown_ = true;
  arrange();
  for (std::size_t i = 0; i < strips.size(); ++i)
    if (used[i])
      strips[i]->orderFront();
  if (grouped_)
    showGroup(true);
}

void QtPresenceWindow::orderOut() {
  shown_ = false;
  // One window leaves the screen. The strips stay mapped inside it: shown again, they are only
  // uncovered and painted once, where mapping them anew would paint them twice.
  if (grouped_) {
    showGroup(false);
    return;
  }
  for (auto &strip : strips)
    strip->orderOut();
}

void QtPresenceWindow::animateFrame(const Frame &to, double, Curve, std::function<void()> done) {
  setFrame(to);
  done();
}

void QtPresenceWindow::animateAlpha(double to, double seconds, Curve curve, std::function<void()> done) {
  // The strips fade together; the first one reports the end.
  strips[0]->animateAlpha(to, seconds, curve, std::move(done));
  for (std::size_t i = 1; i < strips.size(); ++i)
    strips[i]->animateAlpha(to, seconds, curve, nullptr);
}

void QtPresenceWindow::setLabel(const std::string &label) {
  const QString text = QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
  // Only the top strip reaches down to the pill, and the same text draws the same pixels.
  const bool drawn = text != views[0]->label();
  for (std::size_t i = 0; i < views.size(); ++i)
    views[i]->setLabel(text, drawn && i == 0);
}

void QtPresenceWindow::setFrameAndLabel(const Frame &frame, const std::string &label) {
  const QString text = QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
  const bool relabelled = text != views[0]->label();
  // Labelled before the frame, without drawing: a strip the frame draws anew draws the label.
  for (PresenceView *v : views)
    v->setLabel(text, false);
  topDrawn_ = false;
  setFrame(frame);
  if (relabelled && !topDrawn_)
    views[0]->changed();
}

void QtPresenceWindow::prepare(const std::string &label) {
  if (shown_ || translucent_ || screen_.compositing())
    return;
  const QScreen *primary = QGuiApplication::primaryScreen();
  if (primary == nullptr)
    return;
  // The frame a host asks for over the primary screen: its corner on the global origin, its size
  // the screen's in pixels.
  const platform::GlobalSpace space = screen_.globalSpace();
  const double ratio = primary->devicePixelRatio();
  const QSize size = primary->geometry().size();
  setFrameAndLabel({space.originX, space.originY, static_cast<int>(std::lround(size.width() * ratio)),
                    static_cast<int>(std::lround(size.height() * ratio)), space.scale},
                   label);
  if (!grouped_)
    return;
  for (std::size_t i = 0; i < strips.size(); ++i)
    if (used[i])
      strips[i]->orderFront();
}

QtOverlays::QtOverlays(platform::ScreenSpace &screen)
    : cursor(screen,
             [&screen, this]() -> std::unique_ptr<CursorWindow> {
               // The window system's own sprite where it has one; the toolkit's window, its later
               // steps played from the scheduler, elsewhere.
               if (auto sprite = SpriteCursorWindow::make(screen))
                 return sprite;
               return std::make_unique<ScheduledCursorWindow>(std::make_unique<QtCursorWindow>(screen), scheduler);
             }),
      presence(screen, [&screen]() -> std::unique_ptr<PresenceWindow> {
        // Where the toolkit's windows show nothing, the frame goes on the window system's sprites.
        if (!screen.toolkitWindowsShow())
          if (auto sprites = SpritePresenceWindow::make(screen))
            return sprites;
        return std::make_unique<QtPresenceWindow>(screen);
      }) {}

QtOverlays::~QtOverlays() {
  if (fonts_.joinable())
    fonts_.join();
}

void QtOverlays::readFontsAhead() {
  if (fonts_.joinable())
    return;
  fonts_ = std::thread([] {
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(labelFont());
    painter.drawText(QPointF(0, 20), QStringLiteral("Ag"));
  });
}

void QtOverlays::prepareAhead() {
  QTimer::singleShot(0, QCoreApplication::instance(), [this] { presence.prepare(); });
}

void QtOverlays::fill(platform::Desktop &desktop) {
  desktop.cursor = &cursor;
  desktop.presence = &presence;
}

} // namespace quillmar::overlays

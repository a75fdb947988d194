// The two overlay controllers on Qt windows, and the windows with their content views.
#include "main/overlays/qt_overlays.h"

#include <QString>

#include "main/overlays/cursor_view.h"
#include "main/overlays/presence_view.h"
#include "main/overlays/qt_windows.h"

namespace quillmar::overlays {

QtCursorWindow::QtCursorWindow(platform::ScreenSpace &screen) : QtWindow(screen, false) {
  view = new CursorView(widget.get());
  widget->setView(view);
}

void QtCursorWindow::pulse() { view->pulse(); }

QtPresenceWindow::QtPresenceWindow(platform::ScreenSpace &screen) {
  for (std::size_t i = 0; i < strips.size(); ++i) {
    strips[i] = std::make_unique<OverlayWidget>(screen, true);
    // Named for whoever lists the windows (the tests find the frame's strips by it).
    strips[i]->setWindowTitle(QStringLiteral("Quillmar presence frame"));
    views[i] = new PresenceView(strips[i].get());
    strips[i]->setView(views[i]);
  }
  view = views[0];
}

bool QtPresenceWindow::isVisible() const {
  for (std::size_t i = 0; i < strips.size(); ++i)
    if (used[i] && strips[i]->overlayVisible())
      return true;
  return false;
}

void QtPresenceWindow::setFrame(const Frame &frame) {
  // Without a compositor the strips are cut to their drawing, and the dithered glow makes that
  // shape many small rectangles. Moved or reshaped while mapped, every strip uncovers the screen
  // behind it cut around the shapes of the others, which X repaints at a cost of the one count
  // times the other. Unmapped first, the screen comes back whole in one pass.
  const bool remap = shown_ && frame != frame_ && !strips[0]->compositing();
  if (remap)
    for (auto &strip : strips)
      strip->orderOut();
  frame_ = frame;
  const std::array<QRect, 4> parts = presenceStrips(frame.width, frame.height, frame.scale);
  for (std::size_t i = 0; i < strips.size(); ++i) {
    used[i] = !parts[i].isEmpty();
    if (!used[i]) {
      strips[i]->orderOut();
      continue;
    }
    strips[i]->setPart(parts[i]);
    strips[i]->setFrame(frame);
    // A shown frame shows the strips it has now.
    if (shown_ && !strips[i]->overlayVisible())
      strips[i]->orderFront();
  }
}

void QtPresenceWindow::setAlpha(double alpha) {
  for (auto &strip : strips)
    strip->setAlpha(alpha);
}

void QtPresenceWindow::orderFront() {
  shown_ = true;
  for (std::size_t i = 0; i < strips.size(); ++i)
    if (used[i])
      strips[i]->orderFront();
}

void QtPresenceWindow::orderOut() {
  shown_ = false;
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
  for (PresenceView *v : views)
    v->setLabel(text);
}

QtOverlays::QtOverlays(platform::ScreenSpace &screen)
    : cursor(screen, scheduler, [&screen] { return std::make_unique<QtCursorWindow>(screen); }),
      presence(screen, [&screen] { return std::make_unique<QtPresenceWindow>(screen); }) {}

void QtOverlays::fill(platform::Desktop &desktop) {
  desktop.cursor = &cursor;
  desktop.presence = &presence;
}

} // namespace quillmar::overlays

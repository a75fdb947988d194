// The process's two overlay controllers on Qt windows, created on first use.
#include <QString>

#include "main/overlays/cursor_overlay.h"
#include "main/overlays/cursor_view.h"
#include "main/overlays/presence_overlay.h"
#include "main/overlays/presence_view.h"
#include "main/overlays/qt_windows.h"

namespace quillmar::overlays {

QtCursorWindow::QtCursorWindow(platform::ScreenSpace &screen) : QtWindow(screen, false) {
  view = new CursorView(widget.get());
  widget->setView(view);
}

void QtCursorWindow::pulse() { view->pulse(); }

QtPresenceWindow::QtPresenceWindow(platform::ScreenSpace &screen) : QtWindow(screen, true) {
  view = new PresenceView(widget.get());
  widget->setView(view);
}

void QtPresenceWindow::setLabel(const std::string &label) {
  view->setLabel(QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size())));
}

CursorOverlay &CursorOverlay::shared(platform::ScreenSpace &screen) {
  // Created on the main thread by the first show and never destroyed, like its window.
  static QtScheduler *scheduler = new QtScheduler;
  static CursorOverlay *overlay =
      new CursorOverlay(screen, *scheduler, [&screen] { return std::make_unique<QtCursorWindow>(screen); });
  return *overlay;
}

PresenceOverlay &PresenceOverlay::shared(platform::ScreenSpace &screen) {
  static PresenceOverlay *overlay =
      new PresenceOverlay(screen, [&screen] { return std::make_unique<QtPresenceWindow>(screen); });
  return *overlay;
}

} // namespace quillmar::overlays

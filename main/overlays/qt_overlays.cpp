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

QtPresenceWindow::QtPresenceWindow(platform::ScreenSpace &screen) : QtWindow(screen, true) {
  view = new PresenceView(widget.get());
  widget->setView(view);
}

void QtPresenceWindow::setLabel(const std::string &label) {
  view->setLabel(QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size())));
}

QtOverlays::QtOverlays(platform::ScreenSpace &screen)
    : cursor(screen, scheduler, [&screen] { return std::make_unique<QtCursorWindow>(screen); }),
      presence(screen, [&screen] { return std::make_unique<QtPresenceWindow>(screen); }) {}

void QtOverlays::fill(platform::Desktop &desktop) {
  desktop.cursor = &cursor;
  desktop.presence = &presence;
}

} // namespace quillmar::overlays

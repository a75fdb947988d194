// The primary QScreen as the origin of the global space.
#include "main/platform/qt/qt_screen_space.h"

#include <QGuiApplication>
#include <QScreen>

namespace quillmar::platform::qt {

GlobalSpace QtScreenSpace::globalSpace() {
  const QScreen *primary = QGuiApplication::primaryScreen();
  if (primary == nullptr)
    return {};
  const QPoint origin = primary->geometry().topLeft();
  return {origin.x(), origin.y(), 1.0};
}

} // namespace quillmar::platform::qt

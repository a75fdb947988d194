// The primary QScreen as the origin of the global space.
#include "main/platform/qt/qt_screen_space.h"

#include <QGuiApplication>
#include <QScreen>

namespace quillmar::platform::qt {

GlobalSpace QtScreenSpace::globalSpace() {
  const QScreen *primary = QGuiApplication::primaryScreen();
  if (primary == nullptr)
    return {};
  // Qt keeps a screen's corner in device pixels and divides only its size by the ratio.
  const QPoint origin = primary->geometry().topLeft();
  return {origin.x(), origin.y(), primary->devicePixelRatio()};
}

} // namespace quillmar::platform::qt

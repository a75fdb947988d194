// Screen names and scales from QGuiApplication.
#include "main/platform/qt/qt_screens.h"

#include <QGuiApplication>
#include <QScreen>

namespace quillmar::platform::qt {

// Finds a screen by exact name and gives its device pixel ratio, or the primary screen's when no
// name matches; the cast also fails on a null or non-GUI application, so no screen is queried
// then.
std::optional<double> QtScreens::scale(const std::string &name) {
  if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) == nullptr)
    return std::nullopt;
  const QString wanted = QString::fromStdString(name);
  for (const QScreen *screen : QGuiApplication::screens())
    if (screen->name() == wanted)
      return screen->devicePixelRatio();
  if (const QScreen *primary = QGuiApplication::primaryScreen())
    return primary->devicePixelRatio();
  return std::nullopt;
}

} // namespace quillmar::platform::qt

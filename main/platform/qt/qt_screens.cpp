// Screen names and scales from QGuiApplication.
#include "main/platform/qt/qt_screens.h"

#include <QGuiApplication>
#include <QScreen>

namespace quillmar::platform::qt {

std::vector<NamedScreen> namedScreens() {
  std::vector<NamedScreen> out;
  if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) == nullptr)
    return out;
  for (const QScreen *screen : QGuiApplication::screens())
    out.push_back({screen->name().toStdString(), screen->devicePixelRatio()});
  return out;
}

} // namespace quillmar::platform::qt

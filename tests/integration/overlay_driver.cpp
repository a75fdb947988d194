// A test-only entry point to the overlays on a real X display: one command per stdin line, one
// answer per stdout line. The cursor has no protocol command of its own, so the tests reach it
// here, on the same main-thread hand-off the pointer commands use.
//
//   cursor X Y CLICK          -> "wait W window ID"
//   presence X Y DX DY [TEXT] -> the command's response, then " windows ID ID ID ID" (the
//                                frame's strips: top, bottom, left, right)
//   presence_hide             -> the command's response
//   rings                     -> the number of pulse rings on the arrow
//   kept                      -> how many windows the screen space keeps a shape or place for
#include <QApplication>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "main/overlays/cursor_view.h"
#include "main/overlays/qt_overlays.h"
#include "main/overlays/qt_windows.h"
#include "main/overlays/sprite_cursor_window.h"
#include "main/platform/qt/qt_main_thread.h"
#include "main/platform/qt/qt_screens.h"
#include "main/platform/x11/connection.h"
#include "main/platform/x11/x11_geometry.h"
#include "main/platform/x11/x11_screen_space.h"

using namespace quillmar;

namespace {

// The X window of the arrow: the sprite's own, or the toolkit window's where there is no sprite.
std::uint64_t cursorWindowId(overlays::QtOverlays &overlays) {
  overlays::CursorWindow *window = overlays.cursor.window.get();
  if (auto *sprite = dynamic_cast<overlays::SpriteCursorWindow *>(window))
    return sprite->windowId();
  auto *qt = dynamic_cast<overlays::QtCursorWindow *>(window);
  return qt == nullptr ? 0 : static_cast<std::uint64_t>(qt->widget->winId());
}

std::string serve(const std::string &line, platform::Desktop &desktop, overlays::QtOverlays &overlays,
                  const platform::x11::X11ScreenSpace &screen) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "cursor") {
    double x = 0, y = 0;
    int click = 0;
    in >> x >> y >> click;
    const std::uint32_t wait = desktop.cursor->show(x, y, click != 0);
    return "wait " + std::to_string(wait) + " window " + std::to_string(cursorWindowId(overlays));
  }
  if (verb == "presence" || verb == "presence_hide") {
    service::Request request;
    request.cmd = verb == "presence" ? "presence_show" : "presence_hide";
    double x = 0, y = 0, dx = 0, dy = 0;
    if (verb == "presence" && in >> x >> y >> dx >> dy) {
      request.x = x, request.y = y, request.dx = dx, request.dy = dy;
      std::string text;
      if (std::getline(in >> std::ws, text))
        request.text = text;
    }
    const service::Command command{request, 0, desktop};
    const service::Response response =
        verb == "presence" ? overlays::handlePresenceShow(command) : overlays::handlePresenceHide(command);
    std::string out = response.dump();
    if (auto *window = static_cast<overlays::QtPresenceWindow *>(overlays.presence.window.get())) {
      out += " windows";
      for (const auto &strip : window->strips)
        out += " " + std::to_string(strip->winId());
    }
    return out;
  }
  if (verb == "kept")
    return std::to_string(screen.keptWindows());
  if (verb == "rings") {
    overlays::CursorWindow *window = overlays.cursor.window.get();
    if (auto *sprite = dynamic_cast<overlays::SpriteCursorWindow *>(window))
      return std::to_string(sprite->ringCount());
    auto *qt = dynamic_cast<overlays::QtCursorWindow *>(window);
    return std::to_string(qt == nullptr ? 0 : qt->view->ringCount());
  }
  return "unknown";
}

} // namespace

int main() {
  auto connection = platform::x11::Connection::open();
  if (!connection)
    return 2;
  static int argc = 1;
  static char name[] = "overlay_driver";
  static char *argv[] = {name, nullptr};
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);

  // Wired as the agent wires them: Qt's screens give the scale, Qt's connection the placement.
  platform::qt::QtScreens screens;
  platform::x11::useToolkitScreens(&screens);
  platform::x11::MonitorLayout layout(*connection);
  platform::x11::X11ScreenSpace screen(*connection, layout);
  if (auto *native = app.nativeInterface<QNativeInterface::QX11Application>())
    screen.useToolkitDisplay(native->display());
  platform::qt::QtMainThread mainThread;
  overlays::QtOverlays overlays(screen);
  platform::Desktop desktop;
  desktop.mainThread = &mainThread;
  desktop.screen = &screen;
  overlays.fill(desktop);

  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::string answer;
      mainThread.runSync([&] { answer = serve(line, desktop, overlays, screen); });
      std::printf("%s\n", answer.c_str());
      std::fflush(stdout);
    }
    mainThread.post([&] { mainThread.quit(); });
  });
  const int status = QApplication::exec();
  reader.join();
  return status;
}

// Start-up: desktop backends, the application object, the reader thread, the event loop.
#include "main/main/agent.h"

#include <cstdio>
#include <memory>
#include <pthread.h>

#include <QApplication>
#include <QGuiApplication>

#include "main/input/key_names.h"
#include "main/main/command_table.h"
#include "main/main/line_reader.h"
#include "main/main/reader_loop.h"
#include "main/platform/headless/headless_backend.h"
#include "main/platform/qt/qt_main_thread.h"
#include "main/platform/qt/qt_screen_space.h"
#include "main/platform/x11/x11_backend.h"

namespace quillmar {

namespace {

constexpr std::size_t kReaderStack = 1048576;

struct ReaderContext {
  service::Dispatcher *dispatcher;
  platform::MainThread *mainThread;
};

void *readerMain(void *arg) {
  auto *context = static_cast<ReaderContext *>(arg);
  LineReader reader(0);
  runReaderLoop(reader, *context->dispatcher, *context->mainThread);
  return nullptr;
}

bool startReader(ReaderContext &context) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kReaderStack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const bool started = pthread_create(&thread, &attr, readerMain, &context) == 0;
  pthread_attr_destroy(&attr);
  return started;
}

} // namespace

void QtParts::fill(platform::Desktop &desktop) {
  desktop.mainThread = &mainThread_;
  // Without an X server the overlays follow Qt's primary screen.
  if (desktop.screen == nullptr)
    desktop.screen = &qtScreen_;
  overlays_.emplace(*desktop.screen);
  overlays_->fill(desktop);
}

int runAgent() {
  // kKeyCodes and kEventTap are constants built before main runs; stdout is written with one
  // write(2) per line, and the C stream is made unbuffered in case anything touches it.
  (void)input::kEventTap;
  std::setvbuf(stdout, nullptr, _IONBF, 0);

  platform::Desktop desktop;
  std::unique_ptr<platform::x11::X11Backend> x11 = platform::x11::X11Backend::connect();
  platform::headless::HeadlessBackend headless;
  if (x11)
    x11->fill(desktop);
  else
    headless.fill(desktop);

  // The agent takes no arguments: Qt sees only the platform that was found reachable.
  static char name[] = "quillmar";
  static char platformFlag[] = "-platform";
  static char xcb[] = "xcb";
  static char offscreen[] = "offscreen";
  static char *argv[] = {name, platformFlag, x11 ? xcb : offscreen, nullptr};
  static int argc = 3;
  // The agent writes no log: the toolkit's own warnings (an offscreen platform without window
  // masks, a missing runtime folder) are dropped rather than sent to stderr.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
  // The overlays' windows are a few kilobytes: shared-memory images would make the toolkit wait
  // for the server (a round trip) before it paints each frame into the segment again.
  qputenv("QT_XCB_NO_MITSHM", "1");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);

  QtParts qtParts;
  qtParts.fill(desktop);
  if (x11) {
    // Qt's screens give the global space its scale; Qt's own X connection places the overlays.
    auto *native = app.nativeInterface<QNativeInterface::QX11Application>();
    x11->useToolkit(qtParts.screens, native != nullptr ? native->display() : nullptr);
  }

  service::FdSink sink(1);
  service::Dispatcher dispatcher(commandTable(), input::modifierFlags, desktop, sink);
  ReaderContext context{&dispatcher, desktop.mainThread};
  if (!startReader(context))
    return 1;
  return QApplication::exec();
}

} // namespace quillmar

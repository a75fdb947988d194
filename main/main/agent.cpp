// Start-up: safe streams, signals, desktop backends, the application object, the reader thread,
// the event loop; and the ways the process ends.
#include "main/main/agent.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>

#include "main/input/engine/input_engine.h"
#include "main/input/key_names.h"
#include "main/main/command_table.h"
#include "main/main/line_reader.h"
#include "main/main/mcp_loop.h"
#include "main/main/reader_loop.h"
#include "main/main/streams.h"
#include "main/overlays/wayland_overlays.h"
#include "main/platform/gnome/gnome_backend.h"
#include "main/platform/headless/headless_backend.h"
#include "main/platform/kde/kde_backend.h"
#include "main/platform/qt/qt_keymap_filter.h"
#include "main/platform/qt/qt_main_thread.h"
#include "main/platform/qt/qt_screen_space.h"
#include "main/platform/wayland/wayland_backend.h"
#include "main/platform/x11/x11_backend.h"

namespace quillmar {

namespace {

constexpr std::size_t kReaderStack = 1048576;
// How long a caught signal may spend releasing held input before the process ends regardless
// (the server may be the thing that hangs).
constexpr auto kReleaseDeadline = std::chrono::seconds(2);

// What the ways of ending the process need to reach, from whichever thread ends it.
struct Running {
  std::atomic<platform::x11::X11Backend *> x11{nullptr};
  std::atomic<input::InputEngine *> input{nullptr};
  std::atomic<platform::qt::QtMainThread *> mainThread{nullptr};
  std::atomic<bool> serving{false};
  std::atomic<bool> displayLost{false};
  pthread_t main{};
};
Running running;

void say(const char *text) {
  std::size_t left = std::char_traits<char>::length(text);
  while (left > 0) {
    const ssize_t n = ::write(2, text, left);
    if (n <= 0)
      return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

void releaseHeldInput() {
  if (input::InputEngine *input = running.input.load())
    input->releaseForExit();
}

// The host closed the agent's standard output: nothing held stays held, and the process ends
// with status 1.
[[noreturn]] void endOnClosedOutput() {
  releaseHeldInput();
  _exit(1);
}

// SIGTERM, SIGINT, SIGHUP: everything held is released, then the signal ends the process as
// it would have without the agent's handler.
void endOnSignal(int signal) {
  std::thread([signal] {
    std::this_thread::sleep_for(kReleaseDeadline);
    _exit(128 + signal);
  }).detach();
  releaseHeldInput();
  std::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);
}

// Any thread, once: from now on requests are served as without a display.
void noteLost(const char *message) {
  if (running.displayLost.exchange(true))
    return;
  say(message);
}
void noteDisplayLost() { noteLost("quillmar: the connection to the X display was lost; going on without a display\n"); }
void noteCompositorLost() {
  noteLost("quillmar: the connection to the Wayland compositor was lost; going on without a display\n");
}

// The desktop the agent drives: a Wayland compositor with the virtual-input protocols first,
// then KWin with its fake input, then GNOME (mutter's remote desktop on the session bus), else
// the X server, else none; with the input engine over the chosen backend's device.
struct Backends {
  std::unique_ptr<platform::wayland::WaylandBackend> wayland;
  std::unique_ptr<platform::kde::KdeDesktop> kde; // KWin's scripting and screenshots, beside its fake input
  std::unique_ptr<platform::gnome::GnomeBackend> gnome;
  std::unique_ptr<platform::x11::X11Backend> x11;
  platform::headless::HeadlessBackend headless;
  std::optional<input::InputEngine> engine;

  // Connects, and points `desktop` at what was found.
  void connect(platform::Desktop &desktop) {
    wayland = platform::wayland::WaylandBackend::connect();
    if (!wayland && (wayland = platform::kde::connect()))
      kde = platform::kde::KdeDesktop::open();
    if (!wayland)
      gnome = platform::gnome::GnomeBackend::connect();
    // From here on a compositor that goes away is noticed by whichever connection finds it first.
    if (wayland || gnome)
      platform::wayland::Connection::watchForLoss(noteCompositorLost);
    platform::x11::Connection::Failure failure = platform::x11::Connection::Failure::Opened;
    if (!wayland && !gnome)
      x11 = platform::x11::X11Backend::connect(&failure);
    if (failure == platform::x11::Connection::Failure::TimedOut)
      say("quillmar: the X display did not answer within 5 s; going on without a display\n");
    if (wayland) {
      wayland->fill(desktop);
      if (kde)
        kde->fill(desktop);
      engine.emplace(wayland->input());
    } else if (gnome) {
      gnome->fill(desktop);
      if (platform::InputDevice *input = gnome->input())
        engine.emplace(*input);
    } else if (x11) {
      x11->fill(desktop);
      engine.emplace(x11->input());
    } else {
      headless.fill(desktop);
    }
    if (engine)
      desktop.events = &*engine;
    running.x11 = x11.get();
    running.input = engine ? &*engine : nullptr;
  }
};

struct ReaderContext {
  CurrentDispatcher dispatcher;
  platform::MainThread *mainThread;
  mcp::Server *mcp = nullptr; // serving MCP: the server, and where its answers go
  service::LineSink *mcpOut = nullptr;
};

void *readerMain(void *arg) {
  auto *context = static_cast<ReaderContext *>(arg);
  LineReader reader(0);
  if (context->mcp != nullptr)
    runMcpLoop(reader, *context->mcp, *context->mcpOut, *context->mainThread);
  else
    runReaderLoop(reader, context->dispatcher, *context->mainThread);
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

// The overlays need no accessibility bridge, and the toolkit's bridge waits on the session bus
// without a deadline: a bus that accepts connections and never answers would hold the main
// thread for good. The bridge is made here, once, while the bus address names no bus, so that
// it gives up at once; the address is restored for everything else (launching applications).
void startWithoutAccessibilityBridge() {
  const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved = address != nullptr ? address : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  (void)QAccessible::isActive();
  if (address != nullptr)
    setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace

void QtParts::fill(platform::Desktop &desktop) {
  desktop.mainThread = &mainThread_;
  // Without an X server the overlays follow Qt's primary screen.
  if (desktop.screen == nullptr)
    desktop.screen = &qtScreen_;
  overlays_.emplace(*desktop.screen);
  overlays_->fill(desktop);
  overlays_->readFontsAhead();
  overlays_->prepareAhead();
}

void toolkitExit(int) {
  // Xlib ends an opening that the server broke off with exit(1), on the thread that opened it.
  platform::x11::Connection::endThreadIfOpening();
  if (!running.serving.load() || !pthread_equal(pthread_self(), running.main))
    return;
  noteDisplayLost();
  // What the reader is in the middle of posts nothing more and waits for nothing.
  if (running.x11.load() != nullptr)
    platform::x11::Connection::noteServerGone();
  if (platform::qt::QtMainThread *mainThread = running.mainThread.load())
    mainThread->serveWithoutLoop();
  // The reader saw the end of input and every request was answered.
  releaseHeldInput();
  _exit(0);
}

int runAgent(bool mcp) {
  makeStandardStreamsSafe();
  catchTerminationSignals(endOnSignal);
  // stdout is written with one write(2) per line, and the C stream is made unbuffered in case
  // anything touches it.
  std::setvbuf(stdout, nullptr, _IONBF, 0);

  platform::x11::Connection::onLost(noteDisplayLost);
  platform::Desktop desktop;
  Backends backends;
  backends.connect(desktop);
  const std::unique_ptr<platform::wayland::WaylandBackend> &wayland = backends.wayland;
  const std::unique_ptr<platform::x11::X11Backend> &x11 = backends.x11;
  platform::headless::HeadlessBackend &headless = backends.headless;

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
  // The toolkit's windows keep their pixels in shared-memory images: the frame's strips over a
  // huge screen are megabytes the server then reads in place instead of over the socket. (The
  // arrow, painted every animation frame, is not a toolkit window on X.)
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  // The toolkit's own Xlib handlers would end the process when the server goes away.
  if (x11)
    platform::x11::Connection::installErrorHandlers();
  startWithoutAccessibilityBridge();

  QtParts qtParts;
  qtParts.fill(desktop);
  // On Wayland the overlays go on the compositor's layer shell; without one, Qt's offscreen
  // windows keep their timing and show nowhere.
  std::unique_ptr<overlays::WaylandOverlays> waylandOverlays = wayland ? overlays::WaylandOverlays::open() : nullptr;
  if (waylandOverlays)
    waylandOverlays->fill(desktop);
  if (x11) {
    // Qt's screens give the global space its scale; Qt's own X connection places the overlays.
    auto *native = app.nativeInterface<QNativeInterface::QX11Application>();
    x11->useToolkit(qtParts.screens, native != nullptr ? native->display() : nullptr);
    platform::qt::ignoreKeymapNotifications();
  }

  // After the display is lost: the desktop without a display, main-thread work still handed
  // to the main thread (which then serves it without the event loop), no overlays.
  platform::Desktop withoutDisplay;
  headless.fill(withoutDisplay);
  withoutDisplay.mainThread = desktop.mainThread;

  service::FdSink sink(1, endOnClosedOutput);
  // Serving MCP, the dispatcher's answers come back to the MCP server, which alone writes stdout.
  CapturedLine captured;
  service::LineSink &answers = mcp ? static_cast<service::LineSink &>(captured) : sink;
  service::Dispatcher live(commandTable(), input::modifierFlags, desktop, answers);
  service::Dispatcher fallback(commandTable(), input::modifierFlags, withoutDisplay, answers);
  ReaderContext context{[&]() -> service::Dispatcher & { return running.displayLost.load() ? fallback : live; },
                        desktop.mainThread};
  std::optional<mcp::Server> server;
  if (mcp) {
    server.emplace(lineProtocolRunner(context.dispatcher, *desktop.mainThread, captured), QUILLMAR_VERSION);
    context.mcp = &*server;
    context.mcpOut = &sink;
  }
  running.main = pthread_self();
  running.mainThread = &qtParts.mainThread();
  running.serving = true;
  if (!startReader(context))
    return 1;
  const int status = QApplication::exec();
  running.serving = false;
  return status;
}

} // namespace quillmar

// Overlay figures on a real X display (run through bench/overlays.sh, which starts Xvfb):
// glide smoothness as the X server sees it, main-thread time per show, memory over many
// clicked shows. Each figure is printed beside its peer, measured in the same run.
#include <QApplication>
#include <QPropertyAnimation>
#include <QWidget>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

#include "main/overlays/cursor_overlay.h"
#include "main/overlays/cursor_view.h"
#include "main/overlays/qt_overlays.h"
#include "main/overlays/qt_windows.h"
#include "main/overlays/scheduled_cursor_window.h"
#include "main/overlays/sprite_cursor_window.h"
#include "main/platform/qt/qt_screens.h"
#include "main/platform/x11/connection.h"
#include "main/platform/x11/x11_geometry.h"
#include "main/platform/x11/x11_screen_space.h"

using namespace quillmar;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

void turnFor(std::chrono::milliseconds span, const std::function<void()> &each = {}) {
  const auto end = Clock::now() + span;
  while (Clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (each)
      each();
    std::this_thread::sleep_for(1ms);
  }
}

long residentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Positions the X server reports for `window` while `start` runs a move for `span`: the number of
// distinct positions and whether the first one reported was already the end.
struct Moves {
  std::size_t distinct = 0;
  bool jumpedToEnd = false;
};
Moves watchMoves(Display *observer, Window window, int endX, int endY, const std::function<void()> &start,
                 std::chrono::milliseconds span) {
  XSelectInput(observer, window, StructureNotifyMask);
  XSync(observer, True);
  std::set<std::pair<int, int>> seen;
  std::vector<std::pair<int, int>> order;
  start();
  turnFor(span, [&] {
    while (XPending(observer) > 0) {
      XEvent event;
      XNextEvent(observer, &event);
      if (event.type == ConfigureNotify && seen.insert({event.xconfigure.x, event.xconfigure.y}).second)
        order.emplace_back(event.xconfigure.x, event.xconfigure.y);
    }
  });
  XSelectInput(observer, window, NoEventMask);
  return {seen.size(), !order.empty() && order.front() == std::make_pair(endX, endY)};
}

struct Stats {
  double mean, median, p99, max;
};
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (double x : v)
    sum += x;
  return {sum / static_cast<double>(v.size()), v[v.size() / 2], v[v.size() * 99 / 100], v.back()};
}

// The toolkit's window under the scheduler's steps.
overlays::QtCursorWindow *toolkitWindow(overlays::CursorWindow *window) {
  return static_cast<overlays::QtCursorWindow *>(&dynamic_cast<overlays::ScheduledCursorWindow &>(*window).window());
}

// The arrow's X window and its rings, on the sprite or on the toolkit's window.
std::uint64_t windowIdOf(overlays::CursorWindow *window) {
  if (auto *sprite = dynamic_cast<overlays::SpriteCursorWindow *>(window))
    return sprite->windowId();
  return static_cast<std::uint64_t>(toolkitWindow(window)->widget->winId());
}
std::size_t ringsOf(overlays::CursorWindow *window) {
  if (auto *sprite = dynamic_cast<overlays::SpriteCursorWindow *>(window))
    return sprite->ringCount();
  return toolkitWindow(window)->view->ringCount();
}

} // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const char *countText = std::getenv("OVERLAY_BENCH_SHOWS");
  const int shows = countText != nullptr ? std::atoi(countText) : 10000;
  auto connection = platform::x11::Connection::open();
  Display *observer = XOpenDisplay(nullptr);
  if (!connection || observer == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  static int argc = 1;
  static char name[] = "overlays_bench";
  static char *argv[] = {name, nullptr};
  QApplication app(argc, argv);
  // Wired as the agent wires them: Qt's screens give the scale, Qt's connection the placement.
  platform::qt::QtScreens screens;
  platform::x11::useToolkitScreens(&screens);
  platform::x11::MonitorLayout layout(*connection);
  platform::x11::X11ScreenSpace screen(*connection, layout);
  if (auto *native = app.nativeInterface<QNativeInterface::QX11Application>())
    screen.useToolkitDisplay(native->display());
  overlays::QtOverlays overlays(screen);
  overlays::CursorOverlay &cursor = overlays.cursor;

  // 1. Glide smoothness: a 0.4 s glide (1253 points) against a plain QPropertyAnimation of a
  //    plain window over the same distance and time.
  cursor.show(100, 100, false);
  turnFor(200ms);
  overlays::CursorWindow *window = cursor.window.get();
  const Window overlayId = static_cast<Window>(windowIdOf(window));
  std::uint32_t wait = 0;
  const Moves glide = watchMoves(
      observer, overlayId, 1190, 690, [&] { wait = cursor.show(1200, 700, false); }, 600ms);

  QWidget plain(nullptr, Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
  plain.setGeometry(90, 90, 48, 56);
  plain.show();
  turnFor(200ms);
  QPropertyAnimation peer(&plain, "pos");
  const Moves plainMoves = watchMoves(
      observer, static_cast<Window>(plain.winId()), 1190, 690,
      [&] {
        peer.setDuration(400);
        peer.setStartValue(QPoint(90, 90));
        peer.setEndValue(QPoint(1190, 690));
        peer.start();
      },
      600ms);
  std::printf("glide 0.4 s (wait %u us): %zu distinct window positions seen by the X server, jump to end: %s\n", wait,
              glide.distinct, glide.jumpedToEnd ? "yes" : "no");
  std::printf("peer, plain QPropertyAnimation 0.4 s: %zu distinct positions, jump to end: %s\n", plainMoves.distinct,
              plainMoves.jumpedToEnd ? "yes" : "no");
  turnFor(2000ms); // let the arrow fade out

  // 2. Main-thread time per show, placement and glide, beside its parts: the global-space query
  //    alone (one RandR round trip) and a bare move + raise of a plain window.
  std::vector<double> placements, bareShows, glides, spaceQueries, bareMoves;
  for (int i = 0; i < 200; ++i) {
    window->orderOut(); // a placement each time
    auto t0 = Clock::now();
    cursor.show(200 + i, 300, true);
    placements.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    QCoreApplication::processEvents();
    plain.hide();
    t0 = Clock::now();
    plain.move(200 + i, 300);
    plain.show();
    plain.raise();
    bareShows.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    QCoreApplication::processEvents();
  }
  for (int i = 0; i < shows; ++i) {
    const auto t0 = Clock::now();
    cursor.show(100 + (i % 2) * 900, 200 + (i % 7) * 50, true);
    glides.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    const auto t1 = Clock::now();
    (void)screen.globalSpace();
    spaceQueries.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t1).count());
    const auto t2 = Clock::now();
    plain.move(100 + (i % 2) * 900, 200);
    plain.raise();
    bareMoves.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t2).count());
    QCoreApplication::processEvents();
  }
  for (const auto &[label, values] :
       {std::pair{"show, placement path", &placements}, std::pair{"peer: plain window move + show + raise", &bareShows},
        std::pair{"show, glide path (clicked)", &glides}, std::pair{"  part: global space from RandR", &spaceQueries},
        std::pair{"peer: plain window move + raise", &bareMoves}}) {
    const Stats s = stats(*values);
    std::printf("%-42s mean %7.1f us  median %7.1f us  p99 %7.1f us  max %8.1f us\n", label, s.mean, s.median, s.p99,
                s.max);
  }

  // 3. Memory: resident size after rounds of 10,000 clicked shows, once everything they
  //    scheduled has run; then 10,000 pulses at once, and their rings gone.
  turnFor(2000ms);
  const long start = residentKiB();
  std::printf("resident before: %ld KiB\n", start);
  for (int round = 1; round <= 3; ++round) {
    for (int i = 0; i < shows; ++i) {
      cursor.show(100 + (i % 2) * 900, 200, true);
      if (i % 10 == 0)
        QCoreApplication::processEvents();
    }
    turnFor(2000ms);
    std::printf("after round %d of %d clicked shows and 2 s: %ld KiB (%+ld), rings %zu, visible %s\n", round, shows,
                residentKiB(), residentKiB() - start, ringsOf(window), window->isVisible() ? "yes" : "no");
  }
  cursor.show(500, 300, false);
  for (int i = 0; i < shows; ++i)
    window->pulse();
  std::printf("%d pulses at once: %zu rings, %ld KiB (%+ld)\n", shows, ringsOf(window), residentKiB(),
              residentKiB() - start);
  const auto pulsed = Clock::now();
  while (ringsOf(window) > 0 && Clock::now() - pulsed < 60s)
    turnFor(10ms);
  std::printf("all rings removed after %.2f s: %zu rings, %ld KiB (%+ld)\n",
              std::chrono::duration<double>(Clock::now() - pulsed).count(), ringsOf(window), residentKiB(),
              residentKiB() - start);
  XCloseDisplay(observer);
  return 0;
}

// What one 16 ms animation frame costs the process, by the way it wakes: a precise QTimer on the
// main thread's event loop (where the arrow's frames ran first), a timerfd behind a QSocketNotifier on the
// same loop, and a thread of its own sleeping to absolute deadlines (the main thread blocked), by
// clock_nanosleep or by a condition variable as the sprite player waits, and the server timing
// the frames itself (every frame sent at once behind SYNC Awaits, as the arrow's frames go on X). Each frame does what
// a glide frame does on the sprite's connection (a window moved, the request flushed); the ways take turns on one
// private server, in the same run.
//
// Usage: frame_wakeup_bench [frames]   (default 300 per way and turn, 4 turns)
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/extensions/sync.h>

#include "tests/support/cpu_time.h"
#include "tests/support/xserver.h"

namespace {

constexpr long kFrameNanoseconds = 16'000'000;

// User + system CPU of the whole process so far, in microseconds.
double processMicros() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return quillmar::testing::cpuMicros(usage);
}

// A small override-redirect window on a connection of its own, moved once per frame.
class Sprite {
public:
  explicit Sprite(const std::string &display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr)
      return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 24, 24, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect, &attributes);
    XMapWindow(display_, window_);
    XSync(display_, False);
  }
  ~Sprite() {
    if (display_ != nullptr)
      XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  Display *display() const { return display_; }
  Window window() const { return window_; }
  void frame() {
    XMoveWindow(display_, window_, 100 + (step_++ % 40), 100);
    XFlush(display_);
  }

private:
  Display *display_;
  Window window_ = None;
  int step_ = 0;
};

double onQTimer(QGuiApplication &app, Sprite &sprite, int frames) {
  int count = 0;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  timer.setInterval(static_cast<int>(kFrameNanoseconds / 1'000'000));
  QObject::connect(&timer, &QTimer::timeout, [&] {
    sprite.frame();
    if (++count == frames)
      app.exit();
  });
  const double start = processMicros();
  timer.start();
  QGuiApplication::exec();
  return (processMicros() - start) / frames;
}

double onTimerFd(QGuiApplication &app, Sprite &sprite, int frames) {
  const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  int count = 0;
  QSocketNotifier notifier(fd, QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
    std::uint64_t expirations = 0;
    if (read(fd, &expirations, sizeof expirations) != sizeof expirations)
      return;
    sprite.frame();
    if (++count == frames)
      app.exit();
  });
  const double start = processMicros();
  const itimerspec every{{0, kFrameNanoseconds}, {0, kFrameNanoseconds}};
  timerfd_settime(fd, 0, &every, nullptr);
  QGuiApplication::exec();
  const double perFrame = (processMicros() - start) / frames;
  notifier.setEnabled(false);
  close(fd);
  return perFrame;
}

double onThread(Sprite &sprite, int frames) {
  const double start = processMicros();
  std::thread ticker([&] {
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int i = 0; i < frames; ++i) {
      next.tv_nsec += kFrameNanoseconds;
      if (next.tv_nsec >= 1'000'000'000) {
        next.tv_nsec -= 1'000'000'000;
        ++next.tv_sec;
      }
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
      }
      sprite.frame();
    }
  });
  ticker.join();
  return (processMicros() - start) / frames;
}

// The sprite player's way: a condition variable waited on to each absolute deadline (a futex
// with a monotonic deadline), so that new frames can wake it early.
double onCondition(Sprite &sprite, int frames) {
  const double start = processMicros();
  std::mutex mutex;
  std::condition_variable wake;
  std::thread ticker([&] {
    std::unique_lock lock(mutex);
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
      next += std::chrono::nanoseconds(kFrameNanoseconds);
      while (std::chrono::steady_clock::now() < next)
        wake.wait_until(lock, next);
      sprite.frame();
    }
  });
  ticker.join();
  return (processMicros() - start) / frames;
}

// The arrow's way on X: every frame sent at once, each behind a SYNC Await on the server's
// millisecond clock, the process asleep until the last one is due.
double onServer(Sprite &sprite, int frames) {
  Display *d = sprite.display();
  int event = 0, error = 0, major = 0, minor = 0;
  if (XSyncQueryExtension(d, &event, &error) == 0 || XSyncInitialize(d, &major, &minor) == 0)
    return 0;
  int count = 0;
  XSyncCounter clock = None;
  XSyncSystemCounter *counters = XSyncListSystemCounters(d, &count);
  for (int i = 0; i < count; ++i)
    if (std::string(counters[i].name) == "SERVERTIME")
      clock = counters[i].counter;
  XSyncFreeSystemCounterList(counters);
  XSyncValue now;
  if (clock == None || XSyncQueryCounter(d, clock, &now) == 0)
    return 0;
  const double start = processMicros();
  const long long first = (static_cast<long long>(XSyncValueHigh32(now)) << 32) + XSyncValueLow32(now) + 16;
  for (int i = 0; i < frames; ++i) {
    const long long at = first + 16LL * i;
    XSyncWaitCondition condition{};
    condition.trigger.counter = clock;
    condition.trigger.value_type = XSyncAbsolute;
    XSyncIntsToValue(&condition.trigger.wait_value, static_cast<unsigned>(at & 0xffffffff), static_cast<int>(at >> 32));
    condition.trigger.test_type = XSyncPositiveComparison;
    XSyncIntsToValue(&condition.event_threshold, 0xffffffffu, 0x7fffffff); // no CounterNotify
    XSyncAwait(d, &condition, 1);
    XMoveWindow(d, sprite.window(), 100 + (i % 40), 100);
  }
  XFlush(d);
  std::this_thread::sleep_for(std::chrono::milliseconds(16LL * frames + 50));
  XSync(d, False);
  return (processMicros() - start) / frames;
}

} // namespace

int main(int argc, char **argv) {
  const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
  quillmar::testing::XServer server{quillmar::testing::XServer::Options{}};
  setenv("DISPLAY", server.display().c_str(), 1);
  static char name[] = "frame_wakeup_bench";
  static char platformFlag[] = "-platform";
  static char xcb[] = "xcb";
  static char *qtArgv[] = {name, platformFlag, xcb, nullptr};
  static int qtArgc = 3;
  QGuiApplication app(qtArgc, qtArgv);
  Sprite sprite(server.display());
  if (!sprite.ok()) {
    std::fprintf(stderr, "frame_wakeup_bench: no X server\n");
    return 1;
  }
  std::ifstream load("/proc/loadavg");
  std::string loadavg;
  std::getline(load, loadavg);
  std::printf("Process CPU per 16 ms frame (a window moved on a connection of its own), %d frames x 4 turns; "
              "load %s\n",
              frames, loadavg.c_str());
  constexpr int kTurns = 4;
  std::array<double, 5> total{};
  for (int turn = 0; turn < kTurns; ++turn) {
    total[0] += onQTimer(app, sprite, frames) / kTurns;
    total[1] += onTimerFd(app, sprite, frames) / kTurns;
    total[2] += onThread(sprite, frames) / kTurns;
    total[3] += onCondition(sprite, frames) / kTurns;
    total[4] += onServer(sprite, frames) / kTurns;
  }
  std::printf("  precise QTimer, main thread             %6.1f us\n", total[0]);
  std::printf("  timerfd + QSocketNotifier, main thread  %6.1f us\n", total[1]);
  std::printf("  own thread, clock_nanosleep to deadline %6.1f us\n", total[2]);
  std::printf("  own thread, condition variable deadline %6.1f us\n", total[3]);
  std::printf("  server-timed, SYNC Await on SERVERTIME  %6.1f us\n", total[4]);
  return 0;
}

// Opening and closing the shared Xlib connection, with a deadline, and surviving its loss.
#include "main/platform/x11/connection.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace quillmar::platform::x11 {

namespace {

std::atomic<void (*)()> lostHook{nullptr};
std::atomic<bool> serverGone{false};

// Xlib's default prints and ends the process; the loss is handled by lostExit instead.
int quietIoError(Display *) { return 0; }

// Xlib's default ends the process on any protocol error, such as a window that closed between
// two requests; the request that failed reports its failure to its caller instead.
int quietError(Display *, XErrorEvent *) { return 0; }

// The outcome of one XOpenDisplay run on a thread of its own, shared with the waiting caller.
struct Opening {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool abandoned = false;
  Display *display = nullptr;
};

// The opening that the calling thread runs, if any.
thread_local std::shared_ptr<Opening> runningOpening;

} // namespace

std::unique_ptr<Connection> Connection::open(std::chrono::milliseconds timeout, Failure *failure) {
  static const bool threadsReady = [] {
    installErrorHandlers();
    return XInitThreads() != 0;
  }();
  if (failure != nullptr)
    *failure = Failure::Unreachable;
  if (!threadsReady)
    return nullptr;
  // A server that accepts the connection but never answers would hold XOpenDisplay for good:
  // it runs on a thread of its own, which is left behind when the deadline passes.
  auto opening = std::make_shared<Opening>();
  std::thread([opening] {
    runningOpening = opening;
    Display *display = XOpenDisplay(nullptr);
    runningOpening.reset();
    std::lock_guard lock(opening->mutex);
    if (opening->abandoned) {
      if (display != nullptr)
        XCloseDisplay(display);
      return;
    }
    opening->display = display;
    opening->finished = true;
    opening->done.notify_one();
  }).detach();
  std::unique_lock lock(opening->mutex);
  if (!opening->done.wait_for(lock, timeout, [&] { return opening->finished; })) {
    opening->abandoned = true;
    if (failure != nullptr)
      *failure = Failure::TimedOut;
    return nullptr;
  }
  if (opening->display == nullptr)
    return nullptr;
  if (failure != nullptr)
    *failure = Failure::Opened;
  return std::unique_ptr<Connection>(new Connection(opening->display));
}

Connection::Connection(Display *display) : display_(display) { XSetIOErrorExitHandler(display_, lostExit, this); }

Connection::~Connection() { XCloseDisplay(display_); }

void Connection::installErrorHandlers() {
  XSetIOErrorHandler(quietIoError);
  XSetErrorHandler(quietError);
}

void Connection::onLost(void (*hook)()) { lostHook.store(hook); }

void Connection::endThreadIfOpening() {
  const std::shared_ptr<Opening> opening = std::exchange(runningOpening, nullptr);
  if (!opening)
    return;
  {
    std::lock_guard lock(opening->mutex);
    opening->finished = true;
    opening->done.notify_one();
  }
  // The thread stays here for good, with the half-opened display: it cannot unwind through the
  // exit that called it, and nothing of the display can be used.
  for (;;)
    std::this_thread::sleep_for(std::chrono::hours(1));
}

bool Connection::anyLost() { return serverGone.load(); }

void Connection::noteServerGone() {
  if (!serverGone.exchange(true))
    if (void (*hook)() = lostHook.load())
      hook();
}

void Connection::lostExit(Display *display, void *self) {
  static_cast<Connection *>(self)->lost_.store(true);
  // Xlib takes the display's user lock for an exit that does not come; given back here, the
  // other threads that use this connection can still run (their requests do nothing now).
  XUnlockDisplay(display);
  noteServerGone();
}

} // namespace quillmar::platform::x11

// An Xlib connection to the X server; the process keeps one for each part that needs its own.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include <X11/Xlib.h>

namespace quillmar::platform::x11 {

// Owns a Display opened for use from several threads (XInitThreads is called first).
// Every call that talks to the server from more than one thread runs under `Lock`. When the
// server goes away the connection is marked lost instead of ending the process: every later
// request does nothing and every reply reads as a failure.
class Connection {
public:
  enum class Failure { Opened, Unreachable, TimedOut };

  // Opens the display named by the environment, waiting at most `timeout` for the server to
  // answer; null when no X server is reachable or it did not answer in time (`failure` says
  // which when given).
  static std::unique_ptr<Connection> open(std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                          Failure *failure = nullptr);
  ~Connection();
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  Display *display() const { return display_; }

  // Whether the server went away (any thread).
  bool lost() const { return lost_.load(); }

  // Whether any connection of the process found its server gone (any thread): the others, to the
  // same server, are lost as well even before they notice.
  static bool anyLost();

  // Another connection to the same server (the toolkit's) found it gone: from now on anyLost
  // holds, and the `onLost` hook runs if no connection here noticed first. Any thread.
  static void noteServerGone();

  // Installs the process-wide Xlib handlers that turn a lost server or a failed request into a
  // failure rather than the end of the process. `open` does it; call it again after a library
  // that installs its own (the toolkit does) has started.
  static void installErrorHandlers();

  // On the thread of an `open` whose server broke off in the middle of the opening (Xlib then
  // calls exit): the opening fails and the thread sleeps for good, never returning. Elsewhere
  // returns.
  static void endThreadIfOpening();

  // Called once, on whatever thread noticed it first, when any connection of the process is
  // lost. Set before the first connection is opened.
  static void onLost(void (*hook)());

  // Holds the display lock for one sequence of requests and replies.
  class Lock {
  public:
    explicit Lock(const Connection &c) : display_(c.display_) { XLockDisplay(display_); }
    ~Lock() { XUnlockDisplay(display_); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

  private:
    Display *display_;
  };

private:
  explicit Connection(Display *display);
  static void lostExit(Display *display, void *self);

  Display *display_;
  std::atomic<bool> lost_{false};
};

} // namespace quillmar::platform::x11

// One Xlib connection to the X server, shared by the X11 backends of the process.
#pragma once

#include <memory>

#include <X11/Xlib.h>

namespace quillmar::platform::x11 {

// Owns a Display opened for use from several threads (XInitThreads is called first).
// Every call that talks to the server from more than one thread runs under `Lock`.
class Connection {
public:
  // Opens the display named by the environment; null when no X server is reachable.
  static std::unique_ptr<Connection> open();
  ~Connection();
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  Display *display() const { return display_; }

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
  explicit Connection(Display *display) : display_(display) {}
  Display *display_;
};

} // namespace quillmar::platform::x11

// Opening and closing the shared Xlib connection.
#include "main/platform/x11/connection.h"

namespace quillmar::platform::x11 {

std::unique_ptr<Connection> Connection::open() {
  static const bool threadsReady = XInitThreads() != 0;
  if (!threadsReady)
    return nullptr;
  Display *display = XOpenDisplay(nullptr);
  if (display == nullptr)
    return nullptr;
  return std::unique_ptr<Connection>(new Connection(display));
}

Connection::~Connection() { XCloseDisplay(display_); }

} // namespace quillmar::platform::x11

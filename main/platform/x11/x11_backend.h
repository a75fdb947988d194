// The X11 implementations of the desktop interfaces, created together on one connection.
#pragma once

#include <memory>

#include "main/platform/desktop.h"
#include "main/platform/x11/connection.h"
#include "main/platform/x11/x11_event_poster.h"
#include "main/platform/x11/x11_permissions.h"
#include "main/platform/x11/x11_screen_space.h"

namespace quillmar::platform::x11 {

class X11Backend {
public:
  // Null when no X server is reachable.
  static std::unique_ptr<X11Backend> connect();

  // Points the X11 capabilities of `desktop` at this backend.
  void fill(Desktop &desktop);

private:
  X11Backend(std::unique_ptr<Connection> connection, std::unique_ptr<Connection> inputConnection);

  std::unique_ptr<Connection> connection_; // main thread and permission checks
  X11Permissions permissions_;
  X11EventPoster events_; // its own connection: reader thread only
  X11ScreenSpace screen_;
};

} // namespace quillmar::platform::x11

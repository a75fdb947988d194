// XTEST presence as the input permission; a live server as the screen permission.
#include "main/platform/x11/x11_permissions.h"

namespace quillmar::platform::x11 {

bool X11Permissions::hasAccessibility() {
  // An extension never leaves a running server: once offered, XTEST stays offered for the
  // connection's life. Once the server is lost, the agent answers from the desktop without a
  // display instead, which refuses every permission.
  if (xtest_.load(std::memory_order_acquire))
    return true;
  Connection::Lock lock(connection_);
  int opcode = 0, event = 0, error = 0;
  const bool offered = XQueryExtension(connection_.display(), "XTEST", &opcode, &event, &error) != 0;
  xtest_.store(offered, std::memory_order_release);
  return offered;
}

bool X11Permissions::hasScreenRecording() {
  Connection::Lock lock(connection_);
  // The connection is open; a sync proves the server still answers.
  XSync(connection_.display(), False);
  return true;
}

} // namespace quillmar::platform::x11

// XTEST presence as the input permission; a live server as the screen permission; neither on
// Xwayland.
#include "main/platform/x11/x11_permissions.h"

#include "main/platform/x11/x11_xwayland.h"

namespace quillmar::platform::x11 {

namespace {

bool detectXwayland(Connection &connection) {
  Connection::Lock lock(connection);
  return isXwayland(connection.display());
}

} // namespace

X11Permissions::X11Permissions(Connection &connection)
    : connection_(connection), xwayland_(detectXwayland(connection)) {}

bool X11Permissions::hasAccessibility() {
  if (xwayland_)
    return false;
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
  if (xwayland_)
    return false;
  Connection::Lock lock(connection_);
  // The connection is open; a sync proves the server still answers.
  XSync(connection_.display(), False);
  return true;
}

std::string X11Permissions::missing() {
  if (xwayland_)
    return "this is a Wayland session whose compositor the agent has no backend for (DISPLAY names its "
           "Xwayland): input and the screen would reach only its X11 applications";
  if (!hasAccessibility())
    return "the X server does not offer the XTEST extension";
  return {};
}

} // namespace quillmar::platform::x11

// XTEST presence as the input permission; a live server as the screen permission.
#include "main/platform/x11/x11_permissions.h"

namespace quillmar::platform::x11 {

bool X11Permissions::hasAccessibility() {
  Connection::Lock lock(connection_);
  int opcode = 0, event = 0, error = 0;
  // A round trip each time: the answer is the server's now, not a cached one.
  return XQueryExtension(connection_.display(), "XTEST", &opcode, &event, &error) != 0;
}

bool X11Permissions::hasScreenRecording() {
  Connection::Lock lock(connection_);
  // The connection is open; a sync proves the server still answers.
  XSync(connection_.display(), False);
  return true;
}

} // namespace quillmar::platform::x11

// The X11 implementations of the desktop interfaces, created together on one connection.
#pragma once

#include <memory>

#include "main/platform/desktop.h"
#include "main/platform/x11/connection.h"
#include "main/platform/x11/x11_capture.h"
#include "main/platform/x11/x11_displays.h"
#include "main/platform/x11/x11_event_poster.h"
#include "main/platform/x11/x11_keyboard.h"
#include "main/platform/x11/x11_launcher.h"
#include "main/platform/x11/x11_monitor_layout.h"
#include "main/platform/x11/x11_permissions.h"
#include "main/platform/x11/x11_pointer.h"
#include "main/platform/x11/x11_screen_space.h"
#include "main/platform/x11/x11_windows.h"

namespace quillmar::platform::x11 {

class X11Backend {
public:
  // Null when no X server is reachable or it does not answer within the deadline (`failure`
  // says which when given).
  static std::unique_ptr<X11Backend> connect(Connection::Failure *failure = nullptr);

  // Points the X11 capabilities of `desktop` at this backend.
  void fill(Desktop &desktop);

  // The toolkit on the same server: its screens give the global space's scale, and its own
  // connection (may be null) places and shapes its overlay windows and is kept out of the
  // keyboard's keymap notifications. Once, on the main thread, before the reader thread starts.
  void useToolkit(ToolkitScreens &screens, Display *toolkitDisplay);

  // Releases every key and button the agent holds and removes its held-input record; input
  // stays stopped until the process ends. Any thread.
  void releaseForExit() { events_.releaseForExit(); }

private:
  X11Backend(std::unique_ptr<Connection> connection, std::unique_ptr<Connection> inputConnection,
             std::unique_ptr<MonitorLayout> layout, std::unique_ptr<X11Windows> windows,
             std::unique_ptr<X11Capture> capture);

  std::unique_ptr<Connection> connection_; // main thread and permission checks
  std::unique_ptr<MonitorLayout> layout_;  // on connection_, for every thread
  X11Permissions permissions_;
  X11EventPoster events_;               // its own connection: reader thread only
  X11Pointer pointer_;                  // the pointer part of events_, on its connection
  X11Keyboard keyboard_;                // the keyboard part of events_, on its connection
  X11Displays displays_;                // the shared connection, main thread
  std::unique_ptr<X11Windows> windows_; // its own connection: main thread only
  X11Launcher launcher_;
  X11ScreenSpace screen_;               // the shared connection, main thread
  std::unique_ptr<X11Capture> capture_; // its own connection: reader thread (displays: main)
};

} // namespace quillmar::platform::x11

// The X11 implementations of the desktop interfaces, each on the connection its member names.
#pragma once

#include <memory>

#include "main/platform/desktop.h"
#include "main/platform/gio/activating_launcher.h"
#include "main/platform/x11/connection.h"
#include "main/platform/x11/x11_capture.h"
#include "main/platform/x11/x11_displays.h"
#include "main/platform/x11/x11_input_device.h"
#include "main/platform/x11/x11_monitor_layout.h"
#include "main/platform/x11/x11_permissions.h"
#include "main/platform/x11/x11_screen_space.h"
#include "main/platform/x11/x11_windows.h"

namespace quillmar::platform::x11 {

class X11Backend {
public:
  // Null when no X server is reachable or it does not answer within the deadline (`failure`
  // says which when given).
  static std::unique_ptr<X11Backend> connect(Connection::Failure *failure = nullptr);

  // Points the X11 capabilities of `desktop` at this backend (all but the events, which the
  // input engine posts through `input`).
  void fill(Desktop &desktop);
  InputDevice &input() { return input_; }

  // The toolkit on the same server: its screens give the global space's scale, and its own
  // connection (may be null) places and shapes its overlay windows and is kept out of the
  // keyboard's keymap notifications. Once, on the main thread, before the reader thread starts.
  void useToolkit(ToolkitScreens &screens, Display *toolkitDisplay);

private:
  X11Backend(std::unique_ptr<Connection> connection, std::unique_ptr<Connection> inputConnection,
             std::unique_ptr<MonitorLayout> layout, std::unique_ptr<X11Windows> windows,
             std::unique_ptr<X11Capture> capture);

  std::unique_ptr<Connection> connection_; // main thread and permission checks
  std::unique_ptr<MonitorLayout> layout_;  // on connection_, for every thread
  X11Permissions permissions_;
  X11InputDevice input_;                // its own connection: reader thread only
  X11Displays displays_;                // the shared connection, main thread
  std::unique_ptr<X11Windows> windows_; // its own connection: main thread only
  gio::ActivatingLauncher launcher_;    // a managed window of the application, through EWMH
  X11ScreenSpace screen_;               // the shared connection, main thread
  std::unique_ptr<X11Capture> capture_; // its own connection: reader thread (displays: main)
};

} // namespace quillmar::platform::x11

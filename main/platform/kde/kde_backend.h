// The KDE backend: KWin on Wayland, driven through its fake input, its scripting and its
// screenshots.
#pragma once

#include <memory>

#include "main/platform/desktop.h"
#include "main/platform/kde/kde_capture.h"
#include "main/platform/kde/kde_windows.h"
#include "main/platform/wayland/wayland_backend.h"

namespace quillmar::platform::kde {

// The Wayland backend with its input through KWin's org_kde_kwin_fake_input: displays from
// xdg-output and the overlays on the layer shell as with wlroots. Null when WAYLAND_DISPLAY
// names no compositor that offers this client the fake input (KWin offers it only to a client
// its desktop file authorises) with a seat and xdg-output.
std::unique_ptr<wayland::WaylandBackend> connect();

// What KWin offers beside the Wayland backend: the windows, the pointer and the launcher through
// its scripting, the screen through ScreenShot2, and the permissions that answer for both.
class KdeDesktop {
public:
  // Null without a connection to the compositor.
  static std::unique_ptr<KdeDesktop> open();

  // Points `desktop` here, over what the Wayland backend filled in: its permissions stay the
  // answer for input.
  void fill(Desktop &desktop);

private:
  KdeDesktop(std::unique_ptr<KdeWindows> windows, std::unique_ptr<KdeCapture> capture)
      : windows_(std::move(windows)), capture_(std::move(capture)) {}

  std::unique_ptr<KdeWindows> windows_;
  std::unique_ptr<KdeCapture> capture_;
  std::unique_ptr<KdePermissions> permissions_;
};

} // namespace quillmar::platform::kde

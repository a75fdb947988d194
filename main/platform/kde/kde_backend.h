// The KDE backend: KWin on Wayland, driven through its fake input.
#pragma once

#include <memory>

#include "main/platform/wayland/wayland_backend.h"

namespace quillmar::platform::kde {

// The Wayland backend with its input through KWin's org_kde_kwin_fake_input: displays from
// xdg-output and the overlays on the layer shell as with wlroots. Null when WAYLAND_DISPLAY
// names no compositor that offers this client the fake input (KWin offers it only to a client
// its desktop file authorises) with a seat and xdg-output.
std::unique_ptr<wayland::WaylandBackend> connect();

} // namespace quillmar::platform::kde

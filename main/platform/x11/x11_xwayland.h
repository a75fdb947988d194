// Whether an X server is Xwayland, the X server of a Wayland session.
#pragma once

#include <X11/Xlib.h>

namespace quillmar::platform::x11 {

// True when the server offers the XWAYLAND extension or names a RandR output "XWAYLAND...":
// its input reaches only the X clients of that server, and its root window shows none of the
// session's Wayland windows. The caller holds the display's lock.
bool isXwayland(Display *display);

} // namespace quillmar::platform::x11

// The primary monitor from RandR.
#include "main/platform/x11/x11_geometry.h"

#include <X11/extensions/Xrandr.h>

namespace quillmar::platform::x11 {

bool findPrimaryMonitor(Display *display, PrimaryMonitor &out) {
  int count = 0;
  XRRMonitorInfo *monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  if (monitors == nullptr || count <= 0) {
    if (monitors != nullptr)
      XRRFreeMonitors(monitors);
    return false;
  }
  int chosen = -1;
  for (int i = 0; i < count && chosen < 0; ++i)
    if (monitors[i].primary)
      chosen = i;
  for (int i = 0; i < count && chosen < 0; ++i)
    if (monitors[i].x == 0 && monitors[i].y == 0)
      chosen = i;
  if (chosen < 0)
    chosen = 0;
  const XRRMonitorInfo &m = monitors[chosen];
  out = {m.x, m.y, m.width, m.height};
  XRRFreeMonitors(monitors);
  return true;
}

GlobalSpace globalSpace(Display *display) {
  PrimaryMonitor primary;
  if (!findPrimaryMonitor(display, primary))
    return {};
  return {primary.x, primary.y, 1.0};
}

} // namespace quillmar::platform::x11

// The primary monitor from RandR.
#include "main/platform/x11/x11_geometry.h"

namespace quillmar::platform::x11 {

bool findPrimaryMonitor(Display *display, PrimaryMonitor &out) {
  return findPrimaryMonitor(readMonitors(display), out);
}

bool findPrimaryMonitor(const std::vector<Monitor> &monitors, PrimaryMonitor &out) {
  if (monitors.empty())
    return false;
  const Monitor *chosen = nullptr;
  for (const Monitor &m : monitors)
    if (chosen == nullptr && m.primary)
      chosen = &m;
  for (const Monitor &m : monitors)
    if (chosen == nullptr && m.x == 0 && m.y == 0)
      chosen = &m;
  if (chosen == nullptr)
    chosen = &monitors.front();
  out = {chosen->x, chosen->y, chosen->width, chosen->height};
  return true;
}

GlobalSpace spaceAt(const PrimaryMonitor &primary) { return {primary.x, primary.y, 1.0}; }

GlobalSpace globalSpace(Display *display) {
  PrimaryMonitor primary;
  if (!findPrimaryMonitor(display, primary))
    return {};
  return spaceAt(primary);
}

} // namespace quillmar::platform::x11

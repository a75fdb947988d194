// The primary monitor from RandR, the scale from the toolkit.
#include "main/platform/x11/x11_geometry.h"

#include <X11/extensions/Xrandr.h>

#include <atomic>
#include <map>
#include <string>

namespace quillmar::platform::x11 {

namespace {

ToolkitScreens *toolkit = nullptr;
std::atomic<double> lastScale{1.0};

// Monitor names by atom, main thread only: an atom's name never changes while the server runs.
std::string monitorName(Display *display, Atom atom) {
  static std::map<Atom, std::string> names;
  if (atom == None)
    return {};
  if (const auto known = names.find(atom); known != names.end())
    return known->second;
  std::string name;
  if (char *text = XGetAtomName(display, atom)) {
    name = text;
    XFree(text);
  }
  return names.emplace(atom, name).first->second;
}

} // namespace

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
  out = {m.x, m.y, m.width, m.height, m.name};
  XRRFreeMonitors(monitors);
  return true;
}

void useToolkitScreens(ToolkitScreens *screens) { toolkit = screens; }

GlobalSpace refreshGlobalSpace(Display *display) {
  PrimaryMonitor primary;
  const bool found = findPrimaryMonitor(display, primary);
  double scale = 1.0;
  if (toolkit != nullptr) {
    // A ratio that is not a positive number would make every point one pixel, or none.
    const auto ratio = toolkit->scale(found ? monitorName(display, primary.name) : std::string());
    if (ratio && *ratio > 0 && *ratio < 1e3)
      scale = *ratio;
  }
  lastScale.store(scale, std::memory_order_relaxed);
  if (!found)
    return {0, 0, scale};
  return {primary.x, primary.y, scale};
}

GlobalSpace globalSpace(Display *display) {
  const double scale = lastScale.load(std::memory_order_relaxed);
  PrimaryMonitor primary;
  if (!findPrimaryMonitor(display, primary))
    return {0, 0, scale};
  return {primary.x, primary.y, scale};
}

} // namespace quillmar::platform::x11

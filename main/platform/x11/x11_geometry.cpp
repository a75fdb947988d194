// The primary monitor from RandR, the scale from the toolkit.
#include "main/platform/x11/x11_geometry.h"

#include <atomic>
#include <map>
#include <string>

namespace quillmar::platform::x11 {

namespace {

// Maps the global space onto the root window: the primary monitor's corner becomes its origin, and
// one scale serves all monitors. refreshGlobalSpace asks the toolkit for that scale by monitor
// name and stores it; globalSpace reads the stored value without touching the toolkit, so it gives
// 1 until a refresh has run. The Display overloads read the monitors first, then share the code of
// the list overloads.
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
  // A failed look-up is kept as well, as an empty name, so the server is not asked about that atom
  // again.
  return names.emplace(atom, name).first->second;
}

} // namespace

bool findPrimaryMonitor(Display *display, PrimaryMonitor &out) {
  return findPrimaryMonitor(readMonitors(display), out);
}

bool findPrimaryMonitor(const std::vector<Monitor> &monitors, PrimaryMonitor &out) {
  if (monitors.empty())
    return false;
  const Monitor *chosen = nullptr;
  // Later passes choose only while nothing is chosen, so list order breaks ties. With monitors at
  // (0,0) and (1920,0) and only the second marked primary, the second wins.
  for (const Monitor &m : monitors)
    if (chosen == nullptr && m.primary)
      chosen = &m;
  for (const Monitor &m : monitors)
    if (chosen == nullptr && m.x == 0 && m.y == 0)
      chosen = &m;
  if (chosen == nullptr)
    chosen = &monitors.front();
  out = {chosen->x, chosen->y, chosen->width, chosen->height, static_cast<Atom>(chosen->name)};
  return true;
}

void useToolkitScreens(ToolkitScreens *screens) { toolkit = screens; }

GlobalSpace refreshGlobalSpace(Display *display) { return refreshGlobalSpace(display, readMonitors(display)); }

GlobalSpace refreshGlobalSpace(Display *display, const std::vector<Monitor> &monitors) {
  PrimaryMonitor primary;
  const bool found = findPrimaryMonitor(monitors, primary);
  double scale = 1.0;
  if (toolkit != nullptr) {
    // A ratio that is not a positive number would make every point one pixel, or none.
    const auto ratio = toolkit->scale(found ? monitorName(display, primary.name) : std::string());
    // NaN fails these comparisons too; a missing or rejected ratio leaves the scale at 1.
    if (ratio && *ratio > 0 && *ratio < 1e3)
      scale = *ratio;
  }
  lastScale.store(scale, std::memory_order_relaxed);
  if (!found)
    return {0, 0, scale};
  return {primary.x, primary.y, scale};
}

GlobalSpace globalSpace(Display *display) { return globalSpace(readMonitors(display)); }

GlobalSpace globalSpace(const std::vector<Monitor> &monitors) {
  const double scale = lastScale.load(std::memory_order_relaxed);
  PrimaryMonitor primary;
  if (!findPrimaryMonitor(monitors, primary))
    return {0, 0, scale};
  return {primary.x, primary.y, scale};
}

} // namespace quillmar::platform::x11

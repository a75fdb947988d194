// RandR monitor look-ups for the display list.
#include "main/platform/x11/x11_displays.h"

#include <algorithm>

#include <X11/extensions/Xrandr.h>

#include "main/platform/x11/x11_geometry.h"

namespace quillmar::platform::x11 {

namespace {

// The active monitors of one XRRGetMonitors reply; empty when the server lists none.
class Monitors {
public:
  explicit Monitors(Display *display) {
    list_ = XRRGetMonitors(display, DefaultRootWindow(display), True, &count_);
    if (list_ == nullptr)
      count_ = 0;
  }
  ~Monitors() {
    if (list_ != nullptr)
      XRRFreeMonitors(list_);
  }
  Monitors(const Monitors &) = delete;
  Monitors &operator=(const Monitors &) = delete;

  std::span<const XRRMonitorInfo> all() const { return {list_, static_cast<std::size_t>(std::max(count_, 0))}; }

private:
  XRRMonitorInfo *list_ = nullptr;
  int count_ = 0;
};

} // namespace

std::uint32_t X11Displays::activeDisplayCount() {
  Connection::Lock lock(connection_);
  return static_cast<std::uint32_t>(Monitors(connection_.display()).all().size());
}

std::uint32_t X11Displays::activeDisplays(std::span<DisplayId> out) {
  Connection::Lock lock(connection_);
  const Monitors monitors(connection_.display());
  std::uint32_t filled = 0;
  for (const XRRMonitorInfo &m : monitors.all()) {
    if (filled == out.size())
      break;
    out[filled++] = static_cast<DisplayId>(m.name);
  }
  return filled;
}

DisplayId X11Displays::mainDisplay() {
  Connection::Lock lock(connection_);
  PrimaryMonitor primary;
  if (!findPrimaryMonitor(connection_.display(), primary))
    return 0;
  // The primary is known by its place; the first monitor there carries its name.
  const Monitors monitors(connection_.display());
  for (const XRRMonitorInfo &m : monitors.all())
    if (m.x == primary.x && m.y == primary.y && m.width == primary.width && m.height == primary.height)
      return static_cast<DisplayId>(m.name);
  return 0;
}

Rect X11Displays::bounds(DisplayId display) {
  Connection::Lock lock(connection_);
  const GlobalSpace space = refreshGlobalSpace(connection_.display());
  const Monitors monitors(connection_.display());
  for (const XRRMonitorInfo &m : monitors.all())
    if (static_cast<DisplayId>(m.name) == display)
      return space.toGlobal(m.x, m.y, m.width, m.height);
  return {};
}

std::vector<ScreenScale> X11Displays::screens() {
  // X has one pixel space for all monitors, so every monitor is shown at the global space's one
  // scale: the ratio of the primary monitor's screen. Bounds in points and this scale agree.
  Connection::Lock lock(connection_);
  const GlobalSpace space = refreshGlobalSpace(connection_.display());
  const Monitors monitors(connection_.display());
  std::vector<ScreenScale> out;
  out.reserve(monitors.all().size());
  for (const XRRMonitorInfo &m : monitors.all())
    out.push_back({static_cast<DisplayId>(m.name), space.scale});
  return out;
}

} // namespace quillmar::platform::x11

// Reading the RandR monitors, and keeping them until a change event comes.
#include "main/platform/x11/x11_monitor_layout.h"

#include <X11/extensions/Xrandr.h>

#include "main/platform/x11/x11_geometry.h"

namespace quillmar::platform::x11 {

std::vector<Monitor> readMonitors(Display *display) {
  int count = 0;
  XRRMonitorInfo *list = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  std::vector<Monitor> out;
  for (int i = 0; list != nullptr && i < count; ++i)
    out.push_back({static_cast<std::uint32_t>(list[i].name), list[i].x, list[i].y, list[i].width, list[i].height,
                   list[i].primary != 0});
  if (list != nullptr)
    XRRFreeMonitors(list);
  return out;
}

Bool MonitorLayout::isChange(Display *display, XEvent *event, XPointer self) {
  const int base = reinterpret_cast<const MonitorLayout *>(self)->eventBase_;
  return event->type == base + RRScreenChangeNotify || event->type == base + RRNotify ||
                 (event->type == ConfigureNotify && event->xconfigure.window == DefaultRootWindow(display))
             ? True
             : False;
}

MonitorLayout::MonitorLayout(Connection &connection) : connection_(connection) {
  Connection::Lock lock(connection_);
  Display *d = connection_.display();
  int errorBase = 0;
  if (XRRQueryExtension(d, &eventBase_, &errorBase) == 0) {
    eventBase_ = -1;
    return;
  }
  const Window root = DefaultRootWindow(d);
  XRRSelectInput(d, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  // Whatever else this connection asked of the root stays chosen.
  XWindowAttributes attributes{};
  XGetWindowAttributes(d, root, &attributes);
  XSelectInput(d, root, attributes.your_event_mask | StructureNotifyMask);
}

const std::vector<Monitor> &MonitorLayout::monitors() {
  if (eventBase_ < 0)
    return monitors_;
  Display *d = connection_.display();
  XEvent event;
  // One search for all three kinds: a search that finds nothing reads the socket (more than once)
  // before it gives up. Every event of those kinds is taken.
  while (XCheckIfEvent(d, &event, isChange, reinterpret_cast<XPointer>(this)) != 0)
    stale_ = true;
  if (stale_) {
    stale_ = false;
    monitors_ = readMonitors(d);
  }
  return monitors_;
}

GlobalSpace MonitorLayout::globalSpace() {
  Connection::Lock lock(connection_);
  return x11::globalSpace(monitors());
}

GlobalSpace MonitorLayout::refreshGlobalSpace() {
  Connection::Lock lock(connection_);
  return x11::refreshGlobalSpace(connection_.display(), monitors());
}

} // namespace quillmar::platform::x11

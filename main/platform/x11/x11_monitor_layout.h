// The RandR monitors of the shared connection, kept until the server reports a change.
#pragma once

#include <cstdint>
#include <vector>

#include "main/platform/geometry.h"
#include "main/platform/x11/connection.h"

namespace quillmar::platform::x11 {

// One active RandR monitor, in root pixels.
struct Monitor {
  std::uint32_t name = 0; // the monitor's name atom
  int x = 0, y = 0, width = 0, height = 0;
  bool primary = false;
  bool operator==(const Monitor &) const = default;
};

// The active monitors of one XRRGetMonitors reply, in RandR's order; empty when the server lists
// none or has no RandR. The caller holds the connection's lock.
std::vector<Monitor> readMonitors(Display *display);

// The monitor layout, read once and again only after the server said it changed: RandR's screen,
// CRTC and output change events, and the root's ConfigureNotify, which the server sends when a
// client adds or deletes a monitor of its own (xrandr --setmonitor). The events are taken from
// the connection's queue by type, so other readers of the connection must leave them there.
class MonitorLayout {
public:
  // Chooses the change events on the root window of `connection`.
  explicit MonitorLayout(Connection &connection);

  // The active monitors as of the last change the server reported. The caller holds the
  // connection's lock and must not keep the reference past it.
  const std::vector<Monitor> &monitors();

  // The global space of those monitors for any thread (see globalSpace(Display *)); takes the
  // lock itself.
  GlobalSpace globalSpace();
  // The same with the toolkit's scale asked now (see refreshGlobalSpace(Display *)); main thread
  // only; takes the lock itself.
  GlobalSpace refreshGlobalSpace();

private:
  // Whether `event` is one of the change events above (an XCheckIfEvent predicate).
  static Bool isChange(Display *display, XEvent *event, XPointer self);

  Connection &connection_;
  int eventBase_ = -1; // RandR's first event code; -1 without RandR
  bool stale_ = true;
  std::vector<Monitor> monitors_;
};

} // namespace quillmar::platform::x11

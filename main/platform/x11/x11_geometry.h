// Where the global display space lies on the X root window.
#pragma once

#include <vector>

#include <X11/Xlib.h>

#include "main/platform/geometry.h"
#include "main/platform/x11/x11_monitor_layout.h"

namespace quillmar::platform::x11 {

// The primary RandR monitor (RandR 1.5 monitors): the one marked primary; where none is, the
// one at the root origin, else the first listed. Nothing when the server lists no monitor.
struct PrimaryMonitor {
  int x = 0, y = 0, width = 0, height = 0;
};
bool findPrimaryMonitor(Display *display, PrimaryMonitor &out);
// The same rule over monitors already read.
bool findPrimaryMonitor(const std::vector<Monitor> &monitors, PrimaryMonitor &out);

// The global space whose origin is the corner of `primary`.
GlobalSpace spaceAt(const PrimaryMonitor &primary);

// The global space of `display`: origin at the primary monitor, scale 1 (X has one pixel per
// point unless the toolkit says otherwise). The root origin when no monitor is listed.
// The caller holds the connection's lock.
GlobalSpace globalSpace(Display *display);

} // namespace quillmar::platform::x11

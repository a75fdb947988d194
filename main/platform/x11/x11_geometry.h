// Where the global display space lies on the X root window, and its scale.
#pragma once

#include <vector>

#include <X11/Xlib.h>

#include "main/platform/geometry.h"
#include "main/platform/screen_space.h"
#include "main/platform/x11/x11_monitor_layout.h"

namespace quillmar::platform::x11 {

// The primary RandR monitor (RandR 1.5 monitors): the one marked primary; where none is, the
// one at the root origin, else the first listed. Nothing when the server lists no monitor.
struct PrimaryMonitor {
  int x = 0, y = 0, width = 0, height = 0;
  Atom name = None;
};
bool findPrimaryMonitor(Display *display, PrimaryMonitor &out);
// The same rule over monitors already read.
bool findPrimaryMonitor(const std::vector<Monitor> &monitors, PrimaryMonitor &out);

// The toolkit whose screen of the primary monitor gives the scale: the ratio it draws that
// monitor with. Set once at start-up, before the reader thread starts; without it the scale is 1.
void useToolkitScreens(ToolkitScreens *screens);

// The global space afresh: the primary monitor's corner from RandR, the scale from the toolkit's
// screen of that monitor, kept for globalSpace(). Main thread only; the caller holds the
// connection's lock.
GlobalSpace refreshGlobalSpace(Display *display);
// The same over monitors already read (the kept layout).
GlobalSpace refreshGlobalSpace(Display *display, const std::vector<Monitor> &monitors);

// The global space for any thread: the primary monitor afresh, the scale as the main thread last
// found it. Every pointer command shows the cursor on the main thread before it posts, so that
// scale is fresh where input uses it. The caller holds the connection's lock.
GlobalSpace globalSpace(Display *display);
// The same over monitors already read (the kept layout); any thread.
GlobalSpace globalSpace(const std::vector<Monitor> &monitors);

} // namespace quillmar::platform::x11

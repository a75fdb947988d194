// The presence frame as the X server shows it, for the tests and benchmarks that look at the
// server directly.
#pragma once

#include <optional>
#include <vector>

#include <X11/Xlib.h>

namespace quillmar::testing {

// The frame is drawn by strips along its edges, each a window named "Quillmar presence frame":
// override-redirect windows of the root, or children of one such window that groups them.
struct ShownFrame {
  int x = 0, y = 0, width = 0, height = 0; // the rectangle the mapped strips span
  std::vector<Window> strips;              // the mapped strips, in stacking order
};

// The mapped strips of the frame and the rectangle they span; nothing while none is mapped.
std::optional<ShownFrame> shownPresenceFrame(Display *display);

} // namespace quillmar::testing

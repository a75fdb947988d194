// Finding the presence frame's strips among the root window's children.
#include "tests/support/x_presence.h"

#include <algorithm>
#include <cstring>

namespace quillmar::testing {

std::optional<ShownFrame> shownPresenceFrame(Display *display) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
    return std::nullopt;
  std::optional<ShownFrame> frame;
  int right = 0, bottom = 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(display, children[i], &a) == 0 || !a.override_redirect || a.map_state != IsViewable)
      continue;
    char *name = nullptr;
    const bool strip = XFetchName(display, children[i], &name) != 0 && name != nullptr &&
                       std::strcmp(name, "Quillmar presence frame") == 0;
    if (name != nullptr)
      XFree(name);
    if (!strip)
      continue;
    if (!frame) {
      frame = ShownFrame{a.x, a.y, 0, 0, {}};
      right = a.x + a.width;
      bottom = a.y + a.height;
    }
    frame->x = std::min(frame->x, a.x);
    frame->y = std::min(frame->y, a.y);
    right = std::max(right, a.x + a.width);
    bottom = std::max(bottom, a.y + a.height);
    frame->strips.push_back(children[i]);
  }
  if (children != nullptr)
    XFree(children);
  if (frame) {
    frame->width = right - frame->x;
    frame->height = bottom - frame->y;
  }
  return frame;
}

} // namespace quillmar::testing

// Finding the presence frame's strips among the root window's children, and inside the window
// that groups them without a compositor.
#include "tests/support/x_presence.h"

#include <algorithm>
#include <cstring>

namespace quillmar::testing {

namespace {

// Returns the direct children only, in the bottom-to-top order XQueryTree reports. A query that
// returns 0 gives an empty list, just like a window without children.
std::vector<Window> childrenOf(Display *display, Window window) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<Window> list;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
    return list;
  list.assign(children, children + count);
  // The array belongs to the caller once Xlib hands it out, so it is freed after the copy; without
  // children there is nothing to free.
  if (children != nullptr)
    XFree(children);
  return list;
}

// The whole name must match, and a window without a name is no strip.
bool isStrip(Display *display, Window window) {
  char *name = nullptr;
  const bool strip =
      XFetchName(display, window, &name) != 0 && name != nullptr && std::strcmp(name, "Quillmar presence frame") == 0;
  if (name != nullptr)
    XFree(name);
  return strip;
}

} // namespace

std::optional<ShownFrame> shownPresenceFrame(Display *display) {
  const Window root = DefaultRootWindow(display);
  std::optional<ShownFrame> frame;
  int right = 0, bottom = 0;
  const auto add = [&](Window window, const XWindowAttributes &a) {
    // Where the strip lies on the root, also inside the group.
    int x = a.x, y = a.y;
    Window child = 0;
    XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
    // The first strip seeds the edges. Starting from 0 instead would stretch a frame that begins
    // at x = 50 back to the screen's corner.
    if (!frame) {
      frame = ShownFrame{x, y, 0, 0, {}};
      right = x + a.width;
      bottom = y + a.height;
    }
    frame->x = std::min(frame->x, x);
    frame->y = std::min(frame->y, y);
    right = std::max(right, x + a.width);
    bottom = std::max(bottom, y + a.height);
    frame->strips.push_back(window);
  };
  for (const Window top : childrenOf(display, root)) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(display, top, &a) == 0 || !a.override_redirect || a.map_state != IsViewable)
      continue;
    if (isStrip(display, top)) {
      add(top, a);
      continue;
    }
    // A grouping window need not carry the strips' name, so its children are looked at, one level
    // down.
    for (const Window inner : childrenOf(display, top)) {
      XWindowAttributes b{};
      if (XGetWindowAttributes(display, inner, &b) != 0 && b.map_state == IsViewable && isStrip(display, inner))
        add(inner, b);
    }
  }
  // Sizes wait until the last strip is in, since a later one may still move the left or top edge:
  // edges 10 and 110 give width 100.
  if (frame) {
    frame->width = right - frame->x;
    frame->height = bottom - frame->y;
  }
  return frame;
}

} // namespace quillmar::testing

// The primary monitor from the kept layout; the compositing-manager selection behind XFixes
// events; window placement and shapes as one-way requests on the toolkit's connection.
#include "main/platform/x11/x11_screen_space.h"

#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quillmar::platform::x11 {

namespace {

short clamp16(int v) { return static_cast<short>(std::clamp(v, -32768, 32767)); }
unsigned short size16(int v) { return static_cast<unsigned short>(std::clamp(v, 1, 65535)); }

} // namespace

X11ScreenSpace::X11ScreenSpace(const Connection &connection, MonitorLayout &layout)
    : connection_(connection), layout_(layout) {
  Connection::Lock lock(connection_);
  Display *display = connection_.display();
  // A compositing manager announces itself by owning this selection (EWMH).
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  selection_ = XInternAtom(display, name.c_str(), False);
  int errorBase = 0;
  if (XFixesQueryExtension(display, &eventBase_, &errorBase) == 0) {
    eventBase_ = -1;
    return;
  }
  XFixesSelectSelectionInput(display, DefaultRootWindow(display), selection_,
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
}

GlobalSpace X11ScreenSpace::globalSpace() { return layout_.refreshGlobalSpace(); }

bool X11ScreenSpace::compositing() {
  Connection::Lock lock(connection_);
  Display *display = connection_.display();
  XEvent event;
  // Each check also reads what the server has sent so far.
  while (eventBase_ >= 0 && XCheckTypedEvent(display, eventBase_ + XFixesSelectionNotify, &event) != 0)
    stale_ = true;
  if (stale_ || eventBase_ < 0) {
    stale_ = false;
    owned_ = XGetSelectionOwner(display, selection_) != None;
  }
  return owned_;
}

bool X11ScreenSpace::placeWindow(std::uint64_t window, const RootRect &frame) {
  if (toolkitDisplay_ == nullptr || window == 0)
    return false;
  XMoveResizeWindow(toolkitDisplay_, static_cast<Window>(window), clamp16(frame.x), clamp16(frame.y),
                    size16(frame.width), size16(frame.height));
  XFlush(toolkitDisplay_);
  return true;
}

bool X11ScreenSpace::shapeWindow(std::uint64_t window, std::optional<std::span<const RootRect>> shape) {
  if (toolkitDisplay_ == nullptr || window == 0)
    return false;
  const Window w = static_cast<Window>(window);
  if (!shape) {
    XShapeCombineMask(toolkitDisplay_, w, ShapeBounding, 0, 0, None, ShapeSet);
  } else {
    std::vector<XRectangle> rects;
    rects.reserve(shape->size());
    for (const RootRect &r : *shape)
      rects.push_back({clamp16(r.x), clamp16(r.y), size16(r.width), size16(r.height)});
    // No rectangle at all is an empty shape: nothing of the window shows.
    XShapeCombineRectangles(toolkitDisplay_, w, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()),
                            ShapeSet, Unsorted);
  }
  XFlush(toolkitDisplay_);
  return true;
}

} // namespace quillmar::platform::x11

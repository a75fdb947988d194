// The primary monitor from the kept layout; the compositing-manager selection behind XFixes
// events; window placement and shapes as one-way requests on the toolkit's connection.
#include "main/platform/x11/x11_screen_space.h"

#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

#include "main/platform/x11/x11_overlay_sprite.h"

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quillmar::platform::x11 {

namespace {

short clamp16(int v) { return static_cast<short>(std::clamp(v, -32768, 32767)); }
unsigned short size16(int v) { return static_cast<unsigned short>(std::clamp(v, 1, 65535)); }

// YXBanded when the rectangles come in rows of equal top and height, top to bottom, each row
// left to right with gaps between (as a region lists them): the server then takes them as they
// are rather than sorting them into such rows first. Unsorted otherwise.
int orderingOf(const std::vector<XRectangle> &rects) {
  for (std::size_t i = 1; i < rects.size(); ++i) {
    const XRectangle &p = rects[i - 1], &c = rects[i];
    const bool sameRow = c.y == p.y && c.height == p.height && c.x > p.x + p.width;
    const bool nextRow = c.y >= p.y + p.height;
    if (!sameRow && !nextRow)
      return Unsorted;
  }
  return YXBanded;
}

// Combines `rects`, moved by (x, y), into the window's bounding shape with `op`. A shape request
// says its length in 16 bits, about 32,000 rectangles at most: more go in several, the later ones
// united with the first (rows split between two stay rows). No rectangle at all with ShapeSet is
// an empty shape.
void combineRectangles(Display *d, unsigned long window, int x, int y, std::span<const XRectangle> rects, int op,
                       int ordering) {
  constexpr std::size_t kPerRequest = 32000;
  std::size_t from = 0;
  do {
    const std::size_t count = std::min(kPerRequest, rects.size() - from);
    XShapeCombineRectangles(d, window, ShapeBounding, x, y, const_cast<XRectangle *>(rects.data() + from),
                            static_cast<int>(count), from == 0 ? op : ShapeUnion, ordering);
    from += count;
  } while (from < rects.size());
}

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

std::unique_ptr<OverlaySprite> X11ScreenSpace::makeSprite(bool translucent) {
  return X11OverlaySprite::open(translucent);
}

bool X11ScreenSpace::placeWindow(std::uint64_t window, const RootRect &frame) {
  if (toolkitDisplay_ == nullptr || window == 0)
    return false;
  // In a group the position is the group's, whose corner may have moved off the root's.
  int x = frame.x, y = frame.y;
  if (const auto member = members_.find(static_cast<Window>(window)); member != members_.end()) {
    const Corner corner = groups_[member->second.group];
    x -= corner.x;
    y -= corner.y;
    member->second.x = clamp16(x);
    member->second.y = clamp16(y);
    member->second.width = size16(frame.width);
    member->second.height = size16(frame.height);
  }
  XMoveResizeWindow(toolkitDisplay_, static_cast<Window>(window), clamp16(x), clamp16(y), size16(frame.width),
                    size16(frame.height));
  XFlush(toolkitDisplay_);
  return true;
}

bool X11ScreenSpace::notePlaced(std::uint64_t window, const RootRect &frame) {
  if (toolkitDisplay_ == nullptr || window == 0)
    return false;
  const auto member = members_.find(static_cast<Window>(window));
  if (member != members_.end()) {
    const Corner corner = groups_[member->second.group];
    if (corner.x != 0 || corner.y != 0)
      return placeWindow(window, frame);
    member->second.x = clamp16(frame.x);
    member->second.y = clamp16(frame.y);
    member->second.width = size16(frame.width);
    member->second.height = size16(frame.height);
  }
  return true;
}

bool X11ScreenSpace::shapeWindow(std::uint64_t window, std::optional<std::span<const RootRect>> shape) {
  if (toolkitDisplay_ == nullptr || window == 0)
    return false;
  const Window w = static_cast<Window>(window);
  std::optional<std::vector<XRectangle>> rects;
  if (shape) {
    rects.emplace();
    rects->reserve(shape->size());
    for (const RootRect &r : *shape)
      rects->push_back({clamp16(r.x), clamp16(r.y), size16(r.width), size16(r.height)});
  }
  // In a group the window stays whole and its group is cut to the shape when next shown.
  if (members_.contains(w)) {
    shapes_[w] = std::move(rects);
    return true;
  }
  applyShape(w, rects);
  shapes_[w] = std::move(rects);
  XFlush(toolkitDisplay_);
  return true;
}

void X11ScreenSpace::applyShape(unsigned long window, const std::optional<std::vector<XRectangle>> &rects) {
  if (!rects) {
    XShapeCombineMask(toolkitDisplay_, window, ShapeBounding, 0, 0, None, ShapeSet);
    return;
  }
  // No rectangle at all is an empty shape: nothing of the window shows.
  combineRectangles(toolkitDisplay_, window, 0, 0, *rects, ShapeSet, orderingOf(*rects));
}

void X11ScreenSpace::forgetWindow(std::uint64_t window) {
  shapes_.erase(static_cast<Window>(window));
  members_.erase(static_cast<Window>(window));
}

std::uint64_t X11ScreenSpace::makeGroup() {
  if (toolkitDisplay_ == nullptr)
    return 0;
  Display *d = toolkitDisplay_;
  const Window root = DefaultRootWindow(d);
  // No background: where a child shows, it paints; elsewhere the shape lets the screen through.
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixmap = None;
  const Window group = XCreateWindow(d, root, 0, 0, 1, 1, 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixmap, &attributes);
  XShapeCombineRectangles(d, group, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  XShapeCombineRectangles(d, group, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  XFlush(d);
  groups_[group] = {};
  return group;
}

bool X11ScreenSpace::joinGroup(std::uint64_t group, std::uint64_t window) {
  if (toolkitDisplay_ == nullptr || window == 0)
    return false;
  Display *d = toolkitDisplay_;
  XWindowAttributes a{};
  if (XGetWindowAttributes(d, static_cast<Window>(window), &a) == 0)
    return false;
  const Window w = static_cast<Window>(window);
  // The window keeps its root position: in a group it lies that far from the group's corner.
  int x = a.x, y = a.y;
  if (const auto member = members_.find(w); member != members_.end()) {
    const Corner corner = groups_[member->second.group];
    x += corner.x;
    y += corner.y;
  }
  if (group != 0) {
    const Corner corner = groups_[static_cast<Window>(group)];
    x -= corner.x;
    y -= corner.y;
    // In the group the window has no background the server would fill, rectangle by rectangle
    // of its shape, each time it shows: the toolkit paints it. It is not shaped either: the
    // server would match each rectangle of its shape against the group's, a cost of the one
    // count times the other. The group is cut to the shape instead.
    XSetWindowBackgroundPixmap(d, w, None);
    members_[w] = {static_cast<Window>(group), x, y, std::max(1, a.width), std::max(1, a.height)};
    XShapeCombineMask(d, w, ShapeBounding, 0, 0, None, ShapeSet);
  } else if (members_.erase(w) != 0) {
    const auto kept = shapes_.find(w);
    applyShape(w, kept != shapes_.end() ? kept->second : std::nullopt);
  }
  XReparentWindow(d, w, group != 0 ? static_cast<Window>(group) : DefaultRootWindow(d), x, y);
  XFlush(d);
  return true;
}

bool X11ScreenSpace::moveGroup(std::uint64_t group, int dx, int dy) {
  if (toolkitDisplay_ == nullptr || group == 0)
    return false;
  // One window moves, its shape going along as it is (relative to the window, with the pixel
  // above it). Moved while shown, the server would repaint the root it leaves clipped to the
  // root's part around the shape, each of thousands of rectangles against each of thousands:
  // it leaves the screen first, where the root is whole again, and comes back.
  const Window w = static_cast<Window>(group);
  Corner &corner = groups_[w];
  corner.x += dx;
  corner.y += dy;
  const bool mapped = mapped_.contains(w);
  if (mapped)
    XUnmapWindow(toolkitDisplay_, w);
  XMoveWindow(toolkitDisplay_, w, clamp16(corner.x), clamp16(corner.y));
  if (mapped)
    XMapRaised(toolkitDisplay_, w);
  XFlush(toolkitDisplay_);
  return true;
}

bool X11ScreenSpace::showGroup(std::uint64_t group, bool shown,
                               std::optional<std::span<const std::uint64_t>> shapedBy) {
  if (toolkitDisplay_ == nullptr || group == 0)
    return false;
  Display *d = toolkitDisplay_;
  const Window w = static_cast<Window>(group);
  // Only this connection maps the group (it is override-redirect): no need to ask the server.
  const bool mapped = mapped_.contains(w);
  if (!shown) {
    XUnmapWindow(d, w);
    mapped_.erase(w);
    XFlush(d);
    return true;
  }
  // Its shape as it was: raised, or back on the screen.
  if (!shapedBy) {
    if (mapped)
      XRaiseWindow(d, w);
    else
      XMapRaised(d, w);
    mapped_.insert(w);
    XFlush(d);
    return true;
  }
  // Shaped while on the screen, the group would uncover and cover the screen child by child,
  // each time repainted around its many rectangles: it leaves the screen for the reshape.
  if (mapped)
    XUnmapWindow(d, w);
  toRootCorner(w);
  shapeGroup(w, *shapedBy);
  XMapRaised(d, w);
  mapped_.insert(w);
  XFlush(d);
  return true;
}

// Puts the group back on the root's corner, its windows where they were on the root. Where each
// lies is known from its placement: nothing is asked of the server, which goes on with the
// requests before.
void X11ScreenSpace::toRootCorner(unsigned long w) {
  Display *d = toolkitDisplay_;
  Corner &corner = groups_[w];
  const Corner moved = corner;
  corner.x = corner.y = 0;
  // As large as the screens reach from the root's corner (the strips map only their parts on the
  // screens), from the monitor layout kept behind the server's change events, so that nothing is
  // asked: not larger, for a compositor that comes later makes a pixmap as large while it shows.
  int width = 0, height = 0;
  {
    Connection::Lock lock(connection_);
    for (const Monitor &m : layout_.monitors()) {
      width = std::max(width, m.x + m.width);
      height = std::max(height, m.y + m.height);
    }
  }
  if (width <= 0 || height <= 0) {
    width = DisplayWidth(d, DefaultScreen(d));
    height = DisplayHeight(d, DefaultScreen(d));
  }
  if (width != corner.width || height != corner.height) {
    corner.width = width;
    corner.height = height;
    XResizeWindow(d, w, size16(width), size16(height));
  }
  if (moved.x != 0 || moved.y != 0) {
    XMoveWindow(d, w, 0, 0);
    for (auto &[window, member] : members_) {
      if (member.group != w)
        continue;
      member.x = clamp16(member.x + moved.x);
      member.y = clamp16(member.y + moved.y);
      XMoveWindow(d, window, member.x, member.y);
    }
  }
}

// Shapes the group as the union of the windows' shapes where they lie.
void X11ScreenSpace::shapeGroup(unsigned long w, std::span<const std::uint64_t> shapedBy) {
  Display *d = toolkitDisplay_;
  int op = ShapeSet;
  for (const std::uint64_t id : shapedBy) {
    const auto member = members_.find(static_cast<Window>(id));
    if (member == members_.end() || member->second.group != w)
      continue;
    const Member &m = member->second;
    const auto kept = shapes_.find(member->first);
    if (kept != shapes_.end() && kept->second) {
      combineRectangles(d, w, m.x, m.y, *kept->second, op, orderingOf(*kept->second));
    } else {
      XRectangle whole{0, 0, size16(m.width), size16(m.height)};
      XShapeCombineRectangles(d, w, ShapeBounding, m.x, m.y, &whole, 1, op, Unsorted);
    }
    op = ShapeUnion;
  }
  if (op == ShapeSet) {
    XShapeCombineRectangles(d, w, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  } else {
    // A pixel of the shape above the window, where nothing of it shows. To learn whether a
    // shaped window is covered, the server checks the rectangles of its shape in order against
    // what it may show of the window, which is the shape itself: each against the rectangles
    // before it in its row, thousands in a row of the dithered glow. This one comes first and
    // lies outside, the next inside, and the check ends there.
    XRectangle above{0, -1, 1, 1};
    XShapeCombineRectangles(d, w, ShapeBounding, 0, 0, &above, 1, ShapeUnion, Unsorted);
  }
}

} // namespace quillmar::platform::x11

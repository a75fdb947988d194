// The global space, the compositing manager and the overlay windows' exact placement on X.
#pragma once

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <X11/Xlib.h>

#include "main/platform/screen_space.h"
#include "main/platform/x11/connection.h"
#include "main/platform/x11/x11_monitor_layout.h"

namespace quillmar::platform::x11 {

// The primary RandR monitor from the kept layout with the toolkit's scale asked on each call,
// and whether `_NET_WM_CM_S<screen>` has an owner, kept until XFixes reports that the selection
// changed hands (its owner set, its window destroyed or its client gone). Places and shapes the
// toolkit's windows on the toolkit's own connection, so that the requests reach the server after
// the toolkit's own ones for the same window. Main thread only.
class X11ScreenSpace final : public ScreenSpace {
public:
  X11ScreenSpace(const Connection &connection, MonitorLayout &layout);

  // The toolkit's connection to the same server (Qt's, on xcb); without it placeWindow and
  // shapeWindow answer false. Main thread only.
  void useToolkitDisplay(Display *display) { toolkitDisplay_ = display; }

  GlobalSpace globalSpace() override;
  bool compositing() override;
  // On a connection of its own (see X11OverlaySprite).
  std::unique_ptr<OverlaySprite> makeSprite(bool translucent) override;
  bool placeWindow(std::uint64_t window, const RootRect &frame) override;
  bool notePlaced(std::uint64_t window, const RootRect &frame) override;
  bool shapeWindow(std::uint64_t window, std::optional<std::span<const RootRect>> shape) override;
  void forgetWindow(std::uint64_t window) override;
  std::uint64_t makeGroup() override;
  bool joinGroup(std::uint64_t group, std::uint64_t window) override;
  bool moveGroup(std::uint64_t group, int dx, int dy) override;
  bool showGroup(std::uint64_t group, bool shown, std::optional<std::span<const std::uint64_t>> shapedBy) override;

  // How many windows it keeps a shape or a place in a group for (the tests' driver asks).
  std::size_t keptWindows() const { return shapes_.size() + members_.size(); }

private:
  // Sets the window's own shape: the rectangles, or whole without them.
  void applyShape(unsigned long window, const std::optional<std::vector<XRectangle>> &rects);
  // showGroup's steps for a group shaped by its windows, while it is off the screen.
  void toRootCorner(unsigned long group);
  void shapeGroup(unsigned long group, std::span<const std::uint64_t> shapedBy);

  const Connection &connection_;
  MonitorLayout &layout_;
  Display *toolkitDisplay_ = nullptr;
  unsigned long selection_ = 0; // the atom _NET_WM_CM_S<screen>
  int eventBase_ = -1;          // XFixes' first event code; -1 without XFixes: asked every time
  bool stale_ = true;
  bool owned_ = false;
  // The last shape given to each window (none: whole), also while it is in a group and its group
  // shows the shape in its place.
  std::unordered_map<unsigned long, std::optional<std::vector<XRectangle>>> shapes_;
  // The windows in a group, each with its group and where it lies in it, as this connection last
  // placed it: nothing needs asking of the server when the group is shaped.
  struct Member {
    unsigned long group = 0;
    int x = 0, y = 0, width = 1, height = 1;
  };
  std::unordered_map<unsigned long, Member> members_;
  // Each group's corner on the root: (0, 0) when made or shaped, moved since by moveGroup; and its
  // size.
  struct Corner {
    int x = 0, y = 0;
    int width = 1, height = 1; // its size, as large as the screens reach from the root's corner
  };
  std::unordered_map<unsigned long, Corner> groups_;
  // Whether each group is on the screen, as this connection last asked.
  std::unordered_set<unsigned long> mapped_;
};

} // namespace quillmar::platform::x11

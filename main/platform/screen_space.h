// Where the global display space lies on the screen now, for the overlay windows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "main/platform/geometry.h"
#include "main/platform/overlay_sprite.h"

namespace quillmar::platform {

// Asked on every overlay show, because monitors, scales and the compositing manager may change
// while the agent runs; a source may keep an answer until the desktop reports a change. Main
// thread only.
class ScreenSpace {
public:
  virtual ~ScreenSpace() = default;

  // The global space now: the primary monitor's top-left corner in root pixels, and the scale.
  virtual GlobalSpace globalSpace() = 0;

  // Whether a compositing manager runs now: only then do translucent pixels and window opacity
  // show as such; otherwise an overlay shapes its window to what it draws.
  virtual bool compositing() = 0;

  // A new overlay window of the window system's own, translucent when asked and a 32-bit visual
  // allows (see OverlaySprite); null where there is none, and the toolkit's windows serve.
  virtual std::unique_ptr<OverlaySprite> makeSprite(bool translucent) {
    (void)translucent;
    return nullptr;
  }

  // Whether the toolkit's own windows show on the screen; where they do not, the overlays go on
  // sprites (makeSprite) alone.
  virtual bool toolkitWindowsShow() { return true; }
  // Puts the toolkit's window `window` (its native id, already created) exactly on `frame`, to
  // the root pixel, after whatever the toolkit asked of it before. False where the window system
  // cannot: then the toolkit's own placement stands, to its own precision.
  virtual bool placeWindow(std::uint64_t window, const RootRect &frame) {
    (void)window, (void)frame;
    return false;
  }

  // The toolkit itself has just asked for `window` on exactly `frame`, root pixels on the root:
  // kept as placeWindow keeps it, and placed again only where the toolkit's request does not land
  // there (a window in a group whose corner moved off the root's). Each placement the server
  // makes sends the toolkit an event that costs it several round trips.
  virtual bool notePlaced(std::uint64_t window, const RootRect &frame) { return placeWindow(window, frame); }

  // Cuts `window` to `shape` (rectangles in window pixels; none: nothing shows), or lets all of
  // it show when `shape` is absent. False where the window system cannot.
  virtual bool shapeWindow(std::uint64_t window, std::optional<std::span<const RootRect>> shape) {
    (void)window, (void)shape;
    return false;
  }

  // The toolkit's window `window` is going away: nothing kept for it stays.
  virtual void forgetWindow(std::uint64_t window) { (void)window; }

  // A window of the screen space's own at the root's corner, as large as the root, that holds
  // toolkit windows as its children and shows exactly the union of their shapes: the server
  // then uncovers and repaints one window, not several cut around each other's shapes. Draws
  // nothing itself and takes no input. 0 where the window system has none.
  virtual std::uint64_t makeGroup() { return 0; }

  // Moves the toolkit's window `window` into `group`, or back onto the root with a group of 0,
  // where it keeps its root position. False where the window system cannot.
  virtual bool joinGroup(std::uint64_t group, std::uint64_t window) {
    (void)group, (void)window;
    return false;
  }

  // Moves `group` by (dx, dy) root pixels, shown or not, with the windows in it and its shape:
  // nothing is drawn or shaped anew. Windows placed in it later (placeWindow) still land on the
  // root pixels asked. False where the window system cannot.
  virtual bool moveGroup(std::uint64_t group, int dx, int dy) {
    (void)group, (void)dx, (void)dy;
    return false;
  }

  // Raises `group` onto the screen (`shown`), or takes it off the screen. With `shapedBy` it is
  // first shaped anew to the union of the shapes of those windows in it (the mapped ones), where
  // they lie. False where the window system cannot.
  virtual bool showGroup(std::uint64_t group, bool shown,
                         std::optional<std::span<const std::uint64_t>> shapedBy = std::nullopt) {
    (void)group, (void)shown, (void)shapedBy;
    return false;
  }
};

// The toolkit's screens: how many of its pixels per point it draws on each. Main thread only.
class ToolkitScreens {
public:
  virtual ~ToolkitScreens() = default;

  // The device pixel ratio of the screen called `name` (on X11 a RandR monitor's name), or of
  // the toolkit's primary screen when none is called so; absent without any screen.
  virtual std::optional<double> scale(const std::string &name) = 0;
};

} // namespace quillmar::platform

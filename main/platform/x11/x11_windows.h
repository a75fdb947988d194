// The frontmost application and the window list on X11 (EWMH), over a connection of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "main/platform/pointer_position.h"
#include "main/platform/window_list.h"
#include "main/platform/windows.h"
#include "main/platform/x11/x11_monitor_layout.h"

struct xcb_connection_t;

namespace quillmar::platform::x11 {

// Reads the window manager's EWMH properties over its own XCB connection, which the main thread
// alone uses: replies and errors come back to the caller, and the requests for all windows go
// out together. The shared connection's monitor layout tells where the global space lies.
//
// What a window states of itself (process id, GTK application id, WM_CLASS, WM_TRANSIENT_FOR,
// window state and type, frame extents) and its size change only with property, configure and
// destroy events, and the managed-window list only with the root's property events: they are
// kept and read again only when such an event says so; each call first takes the events the
// server sent before its first reply. Where a window lies on the root and whether it is viewable
// change only with structure events (configure, gravity, map, unmap, reparent, destroy) on the
// window or on one of the windows between it and the root (the manager's frames): those windows
// are watched too, and a window's place is asked again only after such an event, and only for
// the windows of the process in question.
class X11Windows final : public WindowSource, public WindowList, public PointerLocator {
public:
  // Connects to the display named by the environment; null when it cannot.
  static std::unique_ptr<X11Windows> open(MonitorLayout &layout);
  ~X11Windows() override;
  X11Windows(const X11Windows &) = delete;
  X11Windows &operator=(const X11Windows &) = delete;

  // The application of the window in `_NET_ACTIVE_WINDOW`; nothing when it is 0 or gone. A
  // window with no desktop entry of its own (a dialog, say) is the application of the first of
  // these that has one: the windows it is transient for (WM_TRANSIENT_FOR, nearest first), then
  // the other managed windows of its process, front to back.
  std::optional<RunningApp> frontmostApplication() override;

  // `_NET_CLIENT_LIST_STACKING` front to back: viewable, not hidden, not desktop or dock; only
  // the windows whose `_NET_WM_PID` is `pid`.
  std::optional<std::vector<WindowInfo>> onScreenWindows(std::int32_t pid) override;

  // A managed window of the application with desktop id `id` (no ".desktop"), preferring
  // viewable ones, then the one further in front; 0 when it has none.
  std::uint32_t windowOfApplication(const std::string &id);

  // Asks the window manager to activate `window` as a pager would (source 2, which passes
  // focus-stealing prevention). True once the server has taken the request.
  bool activate(std::uint32_t window);

  // `_NET_CLIENT_LIST_STACKING` front to back, desktop and dock windows left out: each with its
  // application (as for the active window), its title (`_NET_WM_NAME`, else `WM_NAME`), its frame,
  // whether it is `_NET_ACTIVE_WINDOW` and whether it is `_NET_WM_STATE_HIDDEN`.
  std::vector<ListedWindow> listWindows() override;

  // Maps a hidden window (which asks the manager to restore it), asks for its activation as
  // `activate` does, then waits for `_NET_ACTIVE_WINDOW` to name it.
  FocusOutcome focusWindow(std::int64_t id, std::chrono::milliseconds wait) override;

  // The pointer on the root window (XQueryPointer), in global points.
  std::optional<GlobalPoint> pointerPosition() override;

  // Takes every event the server has sent so far. Runs from the main loop whenever the
  // connection is readable, so that events never pile up between calls.
  void takeEvents();

  struct Atoms;
  struct Facts;

private:
  X11Windows(MonitorLayout &layout, xcb_connection_t *connection, std::uint32_t root, std::unique_ptr<Atoms> atoms);

  // The active window, after the events sent before its reply; the window list read again when
  // an event said it changed. 0 when no window is active.
  std::uint32_t sync();
  // The application of `active`, as `frontmostApplication` names it; nothing when it is gone.
  std::optional<RunningApp> applicationOf(std::uint32_t active);
  // The outer frame of a placed window in global points (its border and the manager's frame
  // extents included); nothing before its size and place are known.
  std::optional<Rect> frameOf(const Facts &facts, const GlobalSpace &space) const;
  // The titles of `windows`, in their order, asked together.
  std::vector<std::string> titlesOf(const std::vector<std::uint32_t> &windows);
  // One event or error as XCB delivers it.
  void handle(const void *event);
  // Reads the facts of the windows in `windows` that are unknown or changed, in one round trip;
  // a window that has gone is left out of the table.
  void learn(const std::vector<std::uint32_t> &windows);
  const Facts *factsOf(std::uint32_t window) const;
  // Reads again where each of `windows` lies and whether it is viewable, where an event said it
  // may have changed; first the windows between it and the root, where they are not known.
  void place(const std::vector<std::uint32_t> &windows);
  // Finds the windows between each of `windows` and the root where they are not known, and
  // watches them for structure events.
  void watchChains(const std::vector<std::uint32_t> &windows);
  // A structure event on `window`: the place of it, or of the windows inside it, is asked again;
  // with `reparented` the windows between them and the root too.
  void placeChanged(std::uint32_t window, bool reparented);
  // Forgets `window` and its place among the watched ancestors.
  void forget(std::uint32_t window);
  void unwatchAncestors(std::uint32_t window, Facts &facts);

  MonitorLayout &layout_; // on the shared connection
  xcb_connection_t *connection_;
  std::uint32_t root_;
  std::unique_ptr<Atoms> atoms_;
  unsigned watch_ = 0; // the main loop's watch on the connection, 0 without one

  std::unordered_map<std::uint32_t, Facts> facts_;
  // The windows between a known window and the root (frames), each with the known windows inside.
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> ancestors_;
  std::vector<std::uint32_t> stacking_; // managed windows, front to back
  bool hasStacking_ = false;            // the window manager publishes the list
  bool stackingStale_ = true;
  std::vector<std::uint32_t> scratch_; // reused between calls
};

} // namespace quillmar::platform::x11

// The toplevels through zwlr_foreign_toplevel_manager_v1, their frames through sway's IPC.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/platform/pointer_position.h"
#include "main/platform/wayland/wayland_connection.h"
#include "main/platform/wayland/wayland_outputs.h"
#include "main/platform/window_list.h"
#include "main/platform/windows.h"

struct wl_seat;
struct zwlr_foreign_toplevel_manager_v1;

namespace quillmar::platform::wayland {

// The frontmost application is the one of the activated toplevel: its desktop entry by app_id,
// named by the entry, else by the app_id, else by the toplevel's title. The toplevel protocol
// names no process: the process id and the window frames come from sway's IPC where SWAYSOCK
// names it; elsewhere the process id is 0 and no window list is offered (so no window frame is
// reported), which callers already take as "unknown". On its own connection; main thread.
class WaylandWindows final : public WindowSource, public WindowList, public PointerLocator {
public:
  explicit WaylandWindows(std::unique_ptr<Connection> connection);
  ~WaylandWindows() override;

  std::optional<RunningApp> frontmostApplication() override;
  std::optional<std::vector<WindowInfo>> onScreenWindows(std::int32_t pid) override;

  // Every open toplevel: with sway's IPC in the tree's order (front to back) with its process and
  // frame, each matched to a view by its app_id and title; the toplevels that match no shown view
  // follow, the one activated last first, without a frame. Named as the frontmost application is.
  std::vector<ListedWindow> listWindows() override;
  // Restores a minimized toplevel, activates it with the agent's seat and waits for the
  // compositor to report it activated.
  FocusOutcome focusWindow(std::int64_t id, std::chrono::milliseconds wait) override;
  // The protocols give a client no way to read the pointer: nothing.
  std::optional<GlobalPoint> pointerPosition() override { return std::nullopt; }

  // Activates a toplevel of the desktop entry `application` (the one activated last, else the
  // first); false when none is open or the compositor is gone.
  bool activate(const std::string &application);

  // Whether the compositor lists its toplevels to this agent.
  bool listsToplevels() const { return manager_ != nullptr; }

  struct Toplevel; // one handle and what it reported

private:
  // Takes the compositor's news in a round trip and drops the closed toplevels; false when it
  // lists none to this agent or is gone.
  bool refresh();
  // The main output's corner in layout pixels: the global space's origin.
  std::pair<std::int32_t, std::int32_t> origin();

  Connection::Global seatGlobal_;
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<Outputs> outputs_;
  wl_seat *seat_ = nullptr;
  zwlr_foreign_toplevel_manager_v1 *manager_ = nullptr;
  std::vector<std::unique_ptr<Toplevel>> toplevels_;
};

} // namespace quillmar::platform::wayland

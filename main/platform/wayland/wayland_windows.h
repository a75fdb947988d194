// The toplevels through zwlr_foreign_toplevel_manager_v1, their frames through sway's IPC.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/platform/wayland/wayland_connection.h"
#include "main/platform/wayland/wayland_outputs.h"
#include "main/platform/windows.h"

struct wl_seat;
struct zwlr_foreign_toplevel_manager_v1;

namespace quillmar::platform::wayland {

// The frontmost application is the one of the activated toplevel: its desktop entry by app_id,
// named by the entry, else by the app_id, else by the toplevel's title. The toplevel protocol
// names no process: the process id and the window frames come from sway's IPC where SWAYSOCK
// names it; elsewhere the process id is 0 and no window list is offered (so no window frame is
// reported), which callers already take as "unknown". On its own connection; main thread.
class WaylandWindows final : public WindowSource {
public:
  explicit WaylandWindows(std::unique_ptr<Connection> connection);
  ~WaylandWindows() override;

  std::optional<RunningApp> frontmostApplication() override;
  std::optional<std::vector<WindowInfo>> onScreenWindows(std::int32_t pid) override;

  // Activates a toplevel of the desktop entry `application` (the one activated last, else the
  // first); false when none is open or the compositor is gone.
  bool activate(const std::string &application);

  // Whether the compositor lists its toplevels to this agent.
  bool listsToplevels() const { return manager_ != nullptr; }

  struct Toplevel; // one handle and what it reported

private:
  Connection::Global seatGlobal_;
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<Outputs> outputs_;
  wl_seat *seat_ = nullptr;
  zwlr_foreign_toplevel_manager_v1 *manager_ = nullptr;
  std::vector<std::unique_ptr<Toplevel>> toplevels_;
};

} // namespace quillmar::platform::wayland

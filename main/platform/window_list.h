// Every top-level window with its application, and bringing one of them to the front.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/platform/rect.h"
#include "main/platform/windows.h"

namespace quillmar::platform {

// One top-level application window as the window manager lists it.
struct ListedWindow {
  // X11: the client window's id; Wayland: the agent's number for the toplevel's handle, kept for
  // the handle's life. Always positive.
  std::int64_t id = 0;
  RunningApp app;            // resolved as for the frontmost application; empty texts and pid 0 when unknown
  std::string title;         // valid UTF-8, "" without one
  std::optional<Rect> frame; // outer frame, decorations included, global points; absent when the desktop gives none
  bool focused = false;      // the active window
  bool minimized = false;
};

// How a request to bring a window to the front ended.
enum class FocusOutcome {
  Focused,       // the window is the active one
  UnknownWindow, // no listed window has the id
  Refused,       // the desktop did not take the request
  TimedOut,      // taken, but the window was not active within the wait
};

// Reads the window manager's list of top-level windows and asks it to activate one. Every call
// asks the desktop afresh. Main thread only.
class WindowList {
public:
  virtual ~WindowList() = default;

  // The top-level windows from front to back, the minimized ones included and desktop and dock
  // windows left out; empty when the desktop offers no list.
  virtual std::vector<ListedWindow> listWindows() = 0;

  // Activates and raises the window with `id` (restoring it when it is minimized), then waits
  // up to `wait` for the desktop to report it active. Blocks the main thread meanwhile.
  virtual FocusOutcome focusWindow(std::int64_t id, std::chrono::milliseconds wait) = 0;
};

} // namespace quillmar::platform

// The frontmost application and the on-screen windows, as the window manager reports them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/platform/rect.h"

namespace quillmar::platform {

// The application in front. Texts are valid UTF-8, "" when the desktop knows none.
struct RunningApp {
  std::string bundleId; // desktop-entry id without ".desktop"
  std::string name;     // localised display name
  std::int32_t pid = 0; // 0 when unknown
};

// One on-screen window. A value the window does not carry is absent.
struct WindowInfo {
  std::optional<std::int64_t> ownerPid; // as the window states it, not checked for range
  std::optional<Rect> bounds;           // outer frame, decorations included, global points
};

// Reads the window manager's view: every answer is the server's as of the call, though a source
// may keep facts that only change with events it is told of. Main thread only.
class WindowSource {
public:
  virtual ~WindowSource() = default;

  // The application of the active window; nothing when no window is active.
  virtual std::optional<RunningApp> frontmostApplication() = 0;

  // The on-screen windows from front to back, desktop and dock windows left out; nothing when
  // the window manager offers no list. Windows whose owner is not `pid` may be left out: they
  // are of no use to the caller, and leaving them out spares asking for their frames.
  virtual std::optional<std::vector<WindowInfo>> onScreenWindows(std::int32_t pid) = 0;
};

} // namespace quillmar::platform

// The application windows on GNOME, through the agent's Shell extension.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/platform/gnome/shell_extension.h"
#include "main/platform/pointer_position.h"
#include "main/platform/wayland/wayland_outputs.h"
#include "main/platform/window_list.h"
#include "main/platform/windows.h"

namespace quillmar::platform::gnome {

// frontmost, windows and focus_window from the extension's list: frames in global points (the
// main monitor's corner as the origin), ids the shell's own. Without the extension there is no
// active window and no list, and the pointer's place is unknown. Main thread (each call asks the
// shell afresh).
class GnomeWindows final : public WindowSource, public WindowList, public PointerLocator {
public:
  GnomeWindows(ShellExtension extension, wayland::WaylandDisplays &displays)
      : extension_(extension), displays_(displays) {}

  std::optional<RunningApp> frontmostApplication() override;
  std::optional<std::vector<WindowInfo>> onScreenWindows(std::int32_t pid) override;
  std::vector<ListedWindow> listWindows() override;
  FocusOutcome focusWindow(std::int64_t id, std::chrono::milliseconds wait) override;
  // Activates the frontmost window of `application` (a desktop-entry id): what the shell reported,
  // or nothing when the application has no window (or the extension is not there).
  std::optional<bool> activateApplication(const std::string &application);
  // The shell's pointer (global.get_pointer()), in global points.
  std::optional<GlobalPoint> pointerPosition() override;

private:
  // The extension's list with frames moved into global points.
  std::optional<std::vector<ShellWindow>> windows();

  ShellExtension extension_;
  wayland::WaylandDisplays &displays_;
};

} // namespace quillmar::platform::gnome

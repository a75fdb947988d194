// Stand-ins for the desktop interfaces when no X server is reachable.
#pragma once

#include "main/platform/desktop.h"
#include "main/platform/displays.h"
#include "main/platform/events.h"
#include "main/platform/launcher.h"
#include "main/platform/permissions.h"
#include "main/platform/pointer_position.h"
#include "main/platform/screen_capture.h"
#include "main/platform/window_list.h"
#include "main/platform/windows.h"

namespace quillmar::platform::headless {

// Nothing may be synthesised or read without a display.
class HeadlessPermissions final : public PermissionSource {
public:
  bool hasAccessibility() override { return false; }
  bool hasScreenRecording() override { return false; }
  bool requestAccessibility() override { return false; }
  bool requestScreenRecording() override { return false; }
};

// No event can be made without a display.
class HeadlessEvents final : public EventPoster {
public:
  bool create(const InputEvent &) override { return false; }
  void post(const InputEvent &) override {}
  void pause(std::uint32_t) override {}
  void releaseHeld() override {}
};

// No display is active.
class HeadlessDisplays final : public DisplaySource {
public:
  std::uint32_t activeDisplayCount() override { return 0; }
  std::uint32_t activeDisplays(std::span<DisplayId>) override { return 0; }
  DisplayId mainDisplay() override { return 0; }
  Rect bounds(DisplayId) override { return {}; }
  std::vector<ScreenScale> screens() override { return {}; }
};

// No application is in front and no window is on screen.
class HeadlessWindows final : public WindowSource {
public:
  std::optional<RunningApp> frontmostApplication() override { return std::nullopt; }
  std::optional<std::vector<WindowInfo>> onScreenWindows(std::int32_t) override { return std::nullopt; }
};

// No window is listed, and no pointer is anywhere.
class HeadlessWindowList final : public WindowList, public PointerLocator {
public:
  std::vector<ListedWindow> listWindows() override { return {}; }
  FocusOutcome focusWindow(std::int64_t, std::chrono::milliseconds) override { return FocusOutcome::UnknownWindow; }
  std::optional<GlobalPoint> pointerPosition() override { return std::nullopt; }
};

// Nothing can be opened without a display.
class HeadlessLauncher final : public AppLauncher {
public:
  std::optional<std::string> applicationFor(const std::string &) override { return std::nullopt; }
  void openApplication(const std::string &, std::function<void(bool)> completion) override { completion(false); }
  bool openByName(const std::string &, std::chrono::milliseconds) override { return false; }
};

// No screen to read.
class HeadlessCapture final : public ScreenCapture {
public:
  std::vector<CaptureDisplay> displays() override { return {}; }
  bool capture(const Rect &, Capture &, bool) override { return false; }
  std::optional<PointerImage> pointer() override { return std::nullopt; }
  bool watch(const Rect &) override { return false; }
  std::vector<Rect> changes(std::chrono::steady_clock::time_point) override { return {}; }
  void unwatch() override {}
};

// The desktop without a display: every query answers empty, every input is refused.
class HeadlessBackend {
public:
  void fill(Desktop &desktop) {
    desktop.permissions = &permissions_;
    desktop.events = &events_;
    desktop.displays = &displays_;
    desktop.windows = &windows_;
    desktop.launcher = &launcher_;
    desktop.capture = &capture_;
    desktop.windowList = &windowList_;
    desktop.pointerLocator = &windowList_;
  }

private:
  HeadlessPermissions permissions_;
  HeadlessEvents events_;
  HeadlessDisplays displays_;
  HeadlessWindows windows_;
  HeadlessLauncher launcher_;
  HeadlessCapture capture_;
  HeadlessWindowList windowList_;
};

} // namespace quillmar::platform::headless

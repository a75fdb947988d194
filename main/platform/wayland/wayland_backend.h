// The Wayland implementations of the desktop interfaces, for compositors with the wlroots
// virtual-input protocols.
#pragma once

#include <memory>

#include "main/platform/desktop.h"
#include "main/platform/launcher.h"
#include "main/platform/permissions.h"
#include "main/platform/wayland/wayland_input.h"
#include "main/platform/wayland/wayland_outputs.h"
#include "main/platform/windows.h"

namespace quillmar::platform::wayland {

// What the compositor offers, as its globals said at start-up.
class WaylandPermissions final : public PermissionSource {
public:
  WaylandPermissions(bool input, bool capture) : input_(input), capture_(capture) {}
  // The virtual pointer and keyboard are offered (and were granted: the backend made them).
  bool hasAccessibility() override { return input_; }
  // A screen-capture protocol is offered.
  bool hasScreenRecording() override { return capture_; }
  // A compositor that offers the protocols lets every client use them: nothing to prompt for.
  bool requestAccessibility() override { return input_; }
  bool requestScreenRecording() override { return capture_; }

private:
  bool input_;
  bool capture_;
};

// No application is in front and no window is listed (the compositor offers no window list
// here).
class WaylandWindows final : public WindowSource {
public:
  std::optional<RunningApp> frontmostApplication() override { return std::nullopt; }
  std::optional<std::vector<WindowInfo>> onScreenWindows(std::int32_t) override { return std::nullopt; }
};

// Launches desktop entries through GIO on a thread of their own.
class WaylandLauncher final : public AppLauncher {
public:
  std::optional<std::string> applicationFor(const std::string &bundleId) override;
  void openApplication(const std::string &application, std::function<void(bool)> completion) override;
  bool openByName(const std::string &name, std::chrono::milliseconds wait) override;
};

class WaylandBackend {
public:
  // Null when WAYLAND_DISPLAY names no compositor that answers, or it lacks the seat, the
  // virtual pointer, the virtual keyboard or xdg-output.
  static std::unique_ptr<WaylandBackend> connect();

  // Points the capabilities of `desktop` at this backend (the overlays' screen space stays the
  // toolkit's).
  void fill(Desktop &desktop);

  // Releases every key, button and modifier the agent holds; input stays stopped until the
  // process ends. Any thread.
  void releaseForExit() { input_->releaseForExit(); }

private:
  WaylandBackend(std::unique_ptr<WaylandInput> input, std::unique_ptr<WaylandDisplays> displays, bool capture)
      : input_(std::move(input)), displays_(std::move(displays)), permissions_(true, capture) {}

  std::unique_ptr<WaylandInput> input_;       // its own connection: reader thread
  std::unique_ptr<WaylandDisplays> displays_; // its own connection
  WaylandPermissions permissions_;
  WaylandWindows windows_;
  WaylandLauncher launcher_;
};

} // namespace quillmar::platform::wayland

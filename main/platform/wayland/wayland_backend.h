// The Wayland implementations of the desktop interfaces, for compositors with the wlroots
// virtual-input protocols.
#pragma once

#include <memory>

#include "main/platform/desktop.h"
#include "main/platform/launcher.h"
#include "main/platform/permissions.h"
#include "main/platform/wayland/wayland_input.h"
#include "main/platform/wayland/wayland_outputs.h"
#include "main/platform/wayland/wayland_windows.h"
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

// Activates an open toplevel of the application through its foreign-toplevel handle when it
// has one, else launches its desktop entry through GIO on a thread of its own. Main thread.
class WaylandLauncher final : public AppLauncher {
public:
  explicit WaylandLauncher(WaylandWindows &windows) : windows_(windows) {}
  std::optional<std::string> applicationFor(const std::string &bundleId) override;
  void openApplication(const std::string &application, std::function<void(bool)> completion) override;
  bool openByName(const std::string &name, std::chrono::milliseconds wait) override;

private:
  WaylandWindows &windows_;
};

class WaylandBackend {
public:
  // Null when WAYLAND_DISPLAY names no compositor that answers, or it lacks the seat, the
  // virtual pointer, the virtual keyboard or xdg-output.
  static std::unique_ptr<WaylandBackend> connect();
  // The same with the input through the devices `make` gives (another desktop's own), in
  // place of the wlroots virtual pointer and keyboard.
  static std::unique_ptr<WaylandBackend> connect(const SeatDeviceMaker &make);

  // Points the capabilities of `desktop` at this backend (the overlays' screen space stays the
  // toolkit's).
  void fill(Desktop &desktop);

  // Releases every key, button and modifier the agent holds; input stays stopped until the
  // process ends. Any thread.
  void releaseForExit() { input_->releaseForExit(); }

private:
  WaylandBackend(std::unique_ptr<WaylandInput> input, std::unique_ptr<WaylandDisplays> displays,
                 std::unique_ptr<WaylandWindows> windows, bool capture)
      : input_(std::move(input)), displays_(std::move(displays)), windows_(std::move(windows)),
        permissions_(true, capture), launcher_(*windows_) {}

  std::unique_ptr<WaylandInput> input_;       // its own connection: reader thread
  std::unique_ptr<WaylandDisplays> displays_; // its own connection
  std::unique_ptr<WaylandWindows> windows_;   // its own connection: main thread
  WaylandPermissions permissions_;
  WaylandLauncher launcher_;
};

} // namespace quillmar::platform::wayland

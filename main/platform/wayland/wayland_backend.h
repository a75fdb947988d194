// The Wayland implementations of the desktop interfaces, for compositors with the wlroots
// virtual-input protocols.
#pragma once

#include <memory>
#include <mutex>

#include "main/platform/desktop.h"
#include "main/platform/gio/activating_launcher.h"
#include "main/platform/launcher.h"
#include "main/platform/permissions.h"
#include "main/platform/wayland/wayland_capture.h"
#include "main/platform/wayland/wayland_input.h"
#include "main/platform/wayland/wayland_outputs.h"
#include "main/platform/wayland/wayland_windows.h"
#include "main/platform/windows.h"

namespace quillmar::platform::wayland {

// What the compositor offers, as its globals said at start-up, while it lives. Any thread.
class WaylandPermissions final : public PermissionSource {
public:
  // `connection` is the permissions' own, for the round trip that proves the compositor lives.
  WaylandPermissions(std::unique_ptr<Connection> connection, bool capture)
      : connection_(std::move(connection)), capture_(capture) {}
  // The virtual pointer and keyboard were granted (the backend made them), until the compositor
  // is found gone.
  bool hasAccessibility() override { return !Connection::anyLost(); }
  // A screen-capture protocol is offered and the compositor answers a round trip now: a lost
  // compositor is noticed here, as on X11.
  bool hasScreenRecording() override;
  // A compositor that offers the protocols lets every client use them: nothing to prompt for.
  bool requestAccessibility() override { return hasAccessibility(); }
  bool requestScreenRecording() override { return hasScreenRecording(); }

private:
  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
  bool capture_;
};

// Activates an open toplevel of the application through its foreign-toplevel handle when it
// has one, else launches its desktop entry through GIO on a thread of its own. Main thread.
class WaylandBackend {
public:
  // Null when WAYLAND_DISPLAY names no compositor that answers, or it lacks the seat, the
  // virtual pointer, the virtual keyboard or xdg-output.
  static std::unique_ptr<WaylandBackend> connect();
  // The same with the input through the devices `make` gives (another desktop's own), in
  // place of the wlroots virtual pointer and keyboard.
  static std::unique_ptr<WaylandBackend> connect(const SeatDeviceMaker &make);

  // Points the capabilities of `desktop` at this backend (the overlays' screen space stays the
  // toolkit's; the events go through the input engine over `input`).
  void fill(Desktop &desktop);
  InputDevice &input() { return *input_; }

private:
  WaylandBackend(std::unique_ptr<WaylandInput> input, std::unique_ptr<WaylandDisplays> displays,
                 std::unique_ptr<WaylandWindows> windows, std::unique_ptr<Connection> permissions, bool capture,
                 std::unique_ptr<WaylandCapture> screen)
      : input_(std::move(input)), displays_(std::move(displays)), windows_(std::move(windows)),
        permissions_(std::move(permissions), capture),
        launcher_([windows = windows_.get()](const std::string &application) -> std::optional<bool> {
          if (windows->activate(application))
            return true;
          return std::nullopt;
        }),
        capture_(std::move(screen)) {}

  std::unique_ptr<WaylandInput> input_;       // its own connection: reader thread
  std::unique_ptr<WaylandDisplays> displays_; // its own connection
  std::unique_ptr<WaylandWindows> windows_;   // its own connection: main thread
  WaylandPermissions permissions_;
  gio::ActivatingLauncher launcher_;        // a foreign toplevel of the application
  std::unique_ptr<WaylandCapture> capture_; // its own connection; null without screencopy
};

} // namespace quillmar::platform::wayland

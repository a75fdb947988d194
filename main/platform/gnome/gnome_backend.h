// The GNOME backend: mutter's remote-desktop session for input, xdg-output for the displays.
#pragma once

#include <memory>
#include <string>

#include "main/platform/desktop.h"
#include "main/platform/gio/activating_launcher.h"
#include "main/platform/gnome/gnome_bus.h"
#include "main/platform/gnome/gnome_capture.h"
#include "main/platform/gnome/gnome_input.h"
#include "main/platform/gnome/gnome_sprites.h"
#include "main/platform/gnome/gnome_windows.h"
#include "main/platform/headless/headless_backend.h"
#include "main/platform/permissions.h"
#include "main/platform/wayland/wayland_outputs.h"

namespace quillmar::platform::gnome {

// Input and the screen are granted once the remote-desktop session and its screen-cast streams
// run (mutter asks nothing of a client of the session's own user). `missing` names what is
// absent: the session when it did not start, and the Shell extension when it is not enabled
// (which the window list, the pointer's place, the screen's pixels and the overlays need). Any
// thread.
class GnomePermissions final : public PermissionSource {
public:
  GnomePermissions(bool session, std::string sessionMissing, ShellExtension extension)
      : session_(session), sessionMissing_(std::move(sessionMissing)), extension_(extension) {}
  bool hasAccessibility() override { return session_; }
  bool hasScreenRecording() override { return session_; }
  bool requestAccessibility() override { return session_; }
  bool requestScreenRecording() override { return session_; }
  std::string missing() override;

private:
  bool session_;
  std::string sessionMissing_;
  ShellExtension extension_;
};

class GnomeBackend {
public:
  // Null unless WAYLAND_DISPLAY names a compositor that answers and the session bus has
  // org.gnome.Mutter.RemoteDesktop. A backend whose session could not start is still made: it
  // refuses input and says why.
  static std::unique_ptr<GnomeBackend> connect();

  // Points the capabilities of `desktop` at this backend. `open_app` activates a window of a
  // running application through the extension, else launches its desktop entry. The window list, the pointer's place
  // and the screen's pixels come through the Shell extension, and fail while it is not enabled. The events go through
  // the input engine over `input`.
  void fill(Desktop &desktop);
  // The input device; null when the session could not start (input is then refused).
  InputDevice *input() { return input_.get(); }

private:
  GnomeBackend(std::unique_ptr<Bus> bus, std::unique_ptr<wayland::WaylandDisplays> displays,
               std::unique_ptr<GnomeInput> input, std::string inputMissing)
      : bus_(std::move(bus)), displays_(std::move(displays)), input_(std::move(input)),
        permissions_(input_ != nullptr, std::move(inputMissing), ShellExtension(*bus_)),
        windows_(ShellExtension(*bus_), *displays_),
        launcher_([this](const std::string &application) { return windows_.activateApplication(application); }),
        capture_(ShellExtension(*bus_), *displays_), screen_(*bus_, *displays_) {}

  std::unique_ptr<Bus> bus_;
  std::unique_ptr<wayland::WaylandDisplays> displays_; // its own connection
  std::unique_ptr<GnomeInput> input_;                  // its own connection and session: reader thread
  GnomePermissions permissions_;
  GnomeWindows windows_;              // the bus: main thread
  gio::ActivatingLauncher launcher_;  // main thread
  GnomeCapture capture_;              // the bus: the reader thread (displays: main thread)
  GnomeScreenSpace screen_;           // the overlays' space and sprites: main thread
  headless::HeadlessBackend without_; // the parts not built for GNOME
};

} // namespace quillmar::platform::gnome

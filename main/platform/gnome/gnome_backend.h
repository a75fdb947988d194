// The GNOME backend: mutter's remote-desktop session for input, xdg-output for the displays.
#pragma once

#include <memory>
#include <string>

#include "main/platform/desktop.h"
#include "main/platform/gnome/gnome_bus.h"
#include "main/platform/gnome/gnome_input.h"
#include "main/platform/headless/headless_backend.h"
#include "main/platform/permissions.h"
#include "main/platform/wayland/wayland_outputs.h"

namespace quillmar::platform::gnome {

// Input is granted once the remote-desktop session runs (mutter asks nothing of a client of
// the session's own user). The screen is not read on GNOME yet: screenshots and the window
// list are not built. `missing` names what is absent. Any thread.
class GnomePermissions final : public PermissionSource {
public:
  GnomePermissions(bool input, std::string inputMissing) : input_(input), inputMissing_(std::move(inputMissing)) {}
  bool hasAccessibility() override { return input_; }
  bool hasScreenRecording() override { return false; }
  bool requestAccessibility() override { return input_; }
  bool requestScreenRecording() override { return false; }
  std::string missing() override;

private:
  bool input_;
  std::string inputMissing_;
};

class GnomeBackend {
public:
  // Null unless WAYLAND_DISPLAY names a compositor that answers and the session bus has
  // org.gnome.Mutter.RemoteDesktop. A backend whose session could not start is still made: it
  // refuses input and says why.
  static std::unique_ptr<GnomeBackend> connect();

  // Points the capabilities of `desktop` at this backend; what GNOME does not give yet (the
  // window list, launching, the pointer's place) answers as without a display.
  void fill(Desktop &desktop);

  // Releases every key, button and modifier the agent holds; input stays stopped until the
  // process ends. Any thread.
  void releaseForExit() {
    if (input_)
      input_->releaseForExit();
  }

private:
  GnomeBackend(std::unique_ptr<Bus> bus, std::unique_ptr<wayland::WaylandDisplays> displays,
               std::unique_ptr<GnomeInput> input, std::string inputMissing)
      : bus_(std::move(bus)), displays_(std::move(displays)), input_(std::move(input)),
        permissions_(input_ != nullptr, std::move(inputMissing)) {}

  std::unique_ptr<Bus> bus_;
  std::unique_ptr<wayland::WaylandDisplays> displays_; // its own connection
  std::unique_ptr<GnomeInput> input_;                  // its own connection and session: reader thread
  GnomePermissions permissions_;
  headless::HeadlessBackend without_; // the parts not built for GNOME
};

} // namespace quillmar::platform::gnome

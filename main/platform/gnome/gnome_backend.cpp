// Choosing and making the GNOME backend.
#include "main/platform/gnome/gnome_backend.h"

#include <vector>

#include "main/platform/wayland/wayland_connection.h"

namespace quillmar::platform::gnome {

// Builds the GNOME backend step by step and plugs it into a Desktop. connect() gives null without
// a Wayland compositor or an owner of mutter's remote-desktop name on the bus; a later failure
// only leaves the input null and records a reason. missing() joins that stored reason with the
// extension's presence, checked on each call. fill() hands out pointers into the backend, which
// must outlive their use.
std::string GnomePermissions::missing() {
  std::string text;
  if (!session_)
    text = "GNOME: no input and no screen: " + sessionMissing_;
  if (!extension_.present())
    text += std::string(text.empty() ? "" : "; ") +
            "GNOME: the agent's Shell extension quillmar-agent@quillmar is not enabled: no window list, frontmost, "
            "focus_window, cursor_position, screenshot or wait_settled, no arrow or frame on the screen, and a text "
            "with characters the layout has no key for is refused";
  return text;
}

std::unique_ptr<GnomeBackend> GnomeBackend::connect() {
  std::unique_ptr<wayland::Connection> probe = wayland::Connection::open();
  if (!probe)
    return nullptr;
  std::unique_ptr<Bus> bus = Bus::open();
  if (!bus || !bus->hasOwner("org.gnome.Mutter.RemoteDesktop"))
    return nullptr;
  // The probe's connection is kept for the displays; the input opens a second one below.
  auto displays = std::make_unique<wayland::WaylandDisplays>(std::move(probe));
  std::vector<Monitor> monitors;
  for (const wayland::OutputInfo &o : displays->outputs())
    monitors.push_back({o.name, o.x, o.y, o.width, o.height});
  std::string missing;
  std::unique_ptr<GnomeInput> input;
  if (std::unique_ptr<RemoteDesktop> device = RemoteDesktop::start(*bus, monitors, &missing)) {
    if (std::unique_ptr<wayland::Connection> connection = wayland::Connection::open())
      input = GnomeInput::open(std::move(connection), std::move(device), ShellExtension(*bus));
    if (!input)
      missing = "mutter's keymap could not be read";
  } else {
    missing = "mutter's remote-desktop session did not start (" + missing + ")";
  }
  // A null input makes the permissions report no session, with this text as the reason.
  return std::unique_ptr<GnomeBackend>(
      new GnomeBackend(std::move(bus), std::move(displays), std::move(input), std::move(missing)));
}

void GnomeBackend::fill(Desktop &desktop) {
  // Runs first, so that the assignments below replace what it set; a capability not assigned here
  // stays as the headless backend left it.
  without_.fill(desktop);
  desktop.permissions = &permissions_;
  desktop.displays = displays_.get();
  desktop.windows = &windows_;
  desktop.windowList = &windows_;
  desktop.launcher = &launcher_;
  desktop.pointerLocator = &windows_;
  desktop.capture = &capture_;
  desktop.screen = &screen_;
}

} // namespace quillmar::platform::gnome

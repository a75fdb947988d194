// Choosing and making the GNOME backend.
#include "main/platform/gnome/gnome_backend.h"

#include <vector>

#include "main/platform/wayland/wayland_connection.h"

namespace quillmar::platform::gnome {

std::string GnomePermissions::missing() {
  std::string text;
  if (!input_)
    text = "GNOME: no input: " + inputMissing_ + "; ";
  return text + "GNOME: the agent reads no screen here yet (no screenshots, window list or cursor position)";
}

std::unique_ptr<GnomeBackend> GnomeBackend::connect() {
  std::unique_ptr<wayland::Connection> probe = wayland::Connection::open();
  if (!probe)
    return nullptr;
  std::unique_ptr<Bus> bus = Bus::open();
  if (!bus || !bus->hasOwner("org.gnome.Mutter.RemoteDesktop"))
    return nullptr;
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
  return std::unique_ptr<GnomeBackend>(
      new GnomeBackend(std::move(bus), std::move(displays), std::move(input), std::move(missing)));
}

void GnomeBackend::fill(Desktop &desktop) {
  without_.fill(desktop);
  desktop.permissions = &permissions_;
  desktop.displays = displays_.get();
  if (input_)
    desktop.events = input_.get();
}

} // namespace quillmar::platform::gnome

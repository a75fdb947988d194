// The primary monitor from the kept layout; the compositing-manager selection in one round trip.
#include "main/platform/x11/x11_screen_space.h"

#include <string>

#include "main/platform/x11/x11_geometry.h"

namespace quillmar::platform::x11 {

GlobalSpace X11ScreenSpace::globalSpace() { return layout_.globalSpace(); }

bool X11ScreenSpace::compositing() {
  Connection::Lock lock(connection_);
  Display *display = connection_.display();
  // A compositing manager announces itself by owning this selection (EWMH).
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  const Atom selection = XInternAtom(display, name.c_str(), False);
  return XGetSelectionOwner(display, selection) != None;
}

} // namespace quillmar::platform::x11

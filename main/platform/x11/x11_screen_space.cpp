// The primary monitor from the kept layout; the compositing-manager selection behind XFixes events.
#include "main/platform/x11/x11_screen_space.h"

#include <string>

#include <X11/extensions/Xfixes.h>

namespace quillmar::platform::x11 {

X11ScreenSpace::X11ScreenSpace(const Connection &connection, MonitorLayout &layout)
    : connection_(connection), layout_(layout) {
  Connection::Lock lock(connection_);
  Display *display = connection_.display();
  // A compositing manager announces itself by owning this selection (EWMH).
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  selection_ = XInternAtom(display, name.c_str(), False);
  int errorBase = 0;
  if (XFixesQueryExtension(display, &eventBase_, &errorBase) == 0) {
    eventBase_ = -1;
    return;
  }
  XFixesSelectSelectionInput(display, DefaultRootWindow(display), selection_,
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
}

GlobalSpace X11ScreenSpace::globalSpace() { return layout_.globalSpace(); }

bool X11ScreenSpace::compositing() {
  Connection::Lock lock(connection_);
  Display *display = connection_.display();
  XEvent event;
  // Each check also reads what the server has sent so far.
  while (eventBase_ >= 0 && XCheckTypedEvent(display, eventBase_ + XFixesSelectionNotify, &event) != 0)
    stale_ = true;
  if (stale_ || eventBase_ < 0) {
    stale_ = false;
    owned_ = XGetSelectionOwner(display, selection_) != None;
  }
  return owned_;
}

} // namespace quillmar::platform::x11

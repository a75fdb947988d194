// Holding modifier keys through XTest.
#include "main/platform/x11/x11_modifiers.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quillmar::platform::x11 {

namespace {
constexpr std::uint64_t kShift = 0x20000;
constexpr std::uint64_t kControl = 0x40000;
constexpr std::uint64_t kAlternate = 0x80000;
constexpr std::uint64_t kCommand = 0x100000;
} // namespace

X11Modifiers::X11Modifiers(Connection &connection) : connection_(connection) {
  Display *d = connection_.display();
  Connection::Lock lock(connection_);
  modifiers_ = {{{kCommand, XKeysymToKeycode(d, XK_Super_L)},
                 {kShift, XKeysymToKeycode(d, XK_Shift_L)},
                 {kAlternate, XKeysymToKeycode(d, XK_Alt_L)},
                 {kControl, XKeysymToKeycode(d, XK_Control_L)}}};
}

void X11Modifiers::hold(std::uint64_t flags) {
  Display *d = connection_.display();
  Connection::Lock lock(connection_);
  for (const Modifier &m : modifiers_) {
    if (m.keycode == 0)
      continue;
    const bool want = (flags & m.flag) != 0;
    const bool have = (held_ & m.flag) != 0;
    if (want == have)
      continue;
    XTestFakeKeyEvent(d, m.keycode, want ? True : False, CurrentTime);
    held_ = want ? (held_ | m.flag) : (held_ & ~m.flag);
  }
}

} // namespace quillmar::platform::x11

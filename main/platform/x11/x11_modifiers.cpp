// Holding modifier keys through XTest.
#include "main/platform/x11/x11_modifiers.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <utility>

#include "main/platform/modifier_flags.h"

namespace quillmar::platform::x11 {

X11Modifiers::X11Modifiers(Connection &connection) : connection_(connection) {
  Display *d = connection_.display();
  Connection::Lock lock(connection_);
  modifiers_ = {{{kFlagCommand, XKeysymToKeycode(d, XK_Super_L)},
                 {kFlagShift, XKeysymToKeycode(d, XK_Shift_L)},
                 {kFlagAlternate, XKeysymToKeycode(d, XK_Alt_L)},
                 {kFlagControl, XKeysymToKeycode(d, XK_Control_L)}}};
}

void X11Modifiers::hold(std::uint64_t flags) {
  Display *d = connection_.display();
  Connection::Lock lock(connection_);
  char down[32];
  bool queried = false;
  // Decided first, sent after the record lists what they press.
  std::array<std::pair<unsigned, bool>, 4> changes{};
  std::size_t count = 0;
  bool presses = false;
  for (const Modifier &m : modifiers_) {
    if (m.keycode == 0)
      continue;
    const bool want = (flags & m.flag) != 0;
    const bool have = ((held_ | borrowed_) & m.flag) != 0;
    if (want == have)
      continue;
    if (!want && (borrowed_ & m.flag) != 0) {
      borrowed_ &= ~m.flag;
      continue;
    }
    if (want) {
      // The server knows one state per key: releasing a key another client holds would take it
      // from that client for good, so such a key is only borrowed. Asked only when a press is due.
      if (!queried) {
        XQueryKeymap(d, down);
        queried = true;
      }
      if ((static_cast<unsigned char>(down[m.keycode / 8]) & (1U << (m.keycode % 8))) != 0) {
        borrowed_ |= m.flag;
        continue;
      }
    }
    changes[count++] = {m.keycode, want};
    presses = presses || want;
    held_ = want ? (held_ | m.flag) : (held_ & ~m.flag);
  }
  if (presses && record_)
    record_();
  for (std::size_t i = 0; i < count; ++i)
    XTestFakeKeyEvent(d, changes[i].first, changes[i].second ? True : False, CurrentTime);
}

} // namespace quillmar::platform::x11

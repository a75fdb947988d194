// The toolkit's own X connection, kept out of the keyboard's keymap traffic.
#pragma once

#include <X11/Xlib.h>

namespace quillmar::platform::x11 {

// Stops the XKB notifications (keymap, new keyboard, state and the rest) to the toolkit's
// connection `toolkitDisplay` (may be null): the agent's windows take no keyboard input, and the
// toolkit would rebuild its whole keymap after each keymap change the keyboard makes, and read a
// state notification for each modifier key it presses. The server then sends that connection
// the core mapping notification instead, which the toolkit's event filter drops
// (qt::ignoreKeymapNotifications). Once, on the main thread, after the toolkit has connected.
// False when the server has no XKB (nothing to stop).
bool quietToolkitKeyboard(Display *toolkitDisplay);

} // namespace quillmar::platform::x11

// Deselecting the toolkit connection's XKB notifications.
#include "main/platform/x11/x11_toolkit_keyboard.h"

#include <X11/XKBlib.h>

namespace quillmar::platform::x11 {

bool quietToolkitKeyboard(Display *toolkitDisplay) {
  if (toolkitDisplay == nullptr)
    return false;
  int opcode = 0, eventBase = 0, errorBase = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(toolkitDisplay, &opcode, &eventBase, &errorBase, &major, &minor))
    return false;
  // XKB selections belong to the connection that makes them: this clears the toolkit's own.
  const bool done = XkbSelectEvents(toolkitDisplay, XkbUseCoreKbd, XkbAllEventsMask, 0) == True;
  XFlush(toolkitDisplay);
  return done;
}

} // namespace quillmar::platform::x11

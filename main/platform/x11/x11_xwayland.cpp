// Xwayland detection by its extension and its RandR output names.
#include "main/platform/x11/x11_xwayland.h"

#include <string_view>

#include <X11/extensions/Xrandr.h>

namespace quillmar::platform::x11 {

bool isXwayland(Display *display) {
  int opcode = 0, event = 0, error = 0;
  if (XQueryExtension(display, "XWAYLAND", &opcode, &event, &error) != 0)
    return true;
  // Older Xwayland servers have no extension of their own but name every output after it.
  if (XQueryExtension(display, "RANDR", &opcode, &event, &error) == 0)
    return false;
  XRRScreenResources *resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
  if (resources == nullptr)
    return false;
  bool found = false;
  for (int i = 0; i < resources->noutput && !found; ++i) {
    XRROutputInfo *output = XRRGetOutputInfo(display, resources, resources->outputs[i]);
    if (output == nullptr)
      continue;
    found = std::string_view(output->name, static_cast<std::size_t>(output->nameLen)).starts_with("XWAYLAND");
    XRRFreeOutputInfo(output);
  }
  XRRFreeScreenResources(resources);
  return found;
}

} // namespace quillmar::platform::x11

// Reading a window's property.
#include "tests/support/x_property.h"

namespace quillmar::testing {

std::vector<unsigned long> readProperty(Display *display, Window window, const char *name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char *data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, kMaxPropertyItems, False, type, &actual,
                         &format, &count, &after, &data) == Success &&
      data != nullptr && actual == type && format == 32) {
    // Xlib hands format-32 items out as longs, whatever the wire size.
    const auto *items = reinterpret_cast<const unsigned long *>(data);
    out.assign(items, items + count);
  }
  if (data != nullptr)
    XFree(data);
  return out;
}

} // namespace quillmar::testing

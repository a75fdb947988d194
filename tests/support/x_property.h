// Reading a window's property, for the tests and benchmarks that look at the X server directly.
#pragma once

#include <vector>

#include <X11/Xlib.h>

namespace quillmar::testing {

// The most items readProperty returns.
inline constexpr long kMaxPropertyItems = 4096;

// The items of the format-32 property `name` of `type` on `window` (window ids, cardinals),
// at most kMaxPropertyItems of them; empty when the property is missing or of another type or
// format.
std::vector<unsigned long> readProperty(Display *display, Window window, const char *name, Atom type);

} // namespace quillmar::testing

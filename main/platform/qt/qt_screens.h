// The toolkit's screens: their names and device pixel ratios.
#pragma once

#include <string>
#include <vector>

namespace quillmar::platform::qt {

struct NamedScreen {
  std::string name; // on X11 the RandR monitor's name
  double scale = 1.0;
};

// The application's screens in Qt's order; empty before the application object exists.
// Main thread only.
std::vector<NamedScreen> namedScreens();

} // namespace quillmar::platform::qt

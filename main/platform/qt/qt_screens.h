// The toolkit's screens: their names and device pixel ratios.
#pragma once

#include "main/platform/screen_space.h"

namespace quillmar::platform::qt {

// Qt's screens, named after the RandR monitors on X11. The ratio is the one Qt draws with: it
// follows Xft.dpi, QT_SCALE_FACTOR and QT_SCREEN_SCALE_FACTORS alike.
class QtScreens final : public ToolkitScreens {
public:
  // Absent before the application object exists or without any screen.
  std::optional<double> scale(const std::string &name) override;
};

} // namespace quillmar::platform::qt

// The global space from Qt's primary screen, where no X server is reachable.
#pragma once

#include "main/platform/screen_space.h"

namespace quillmar::platform::qt {

// The primary QScreen's top-left corner is the origin and its ratio the scale (the root origin and
// scale 1 when there is no screen).
// Nothing composites here: the offscreen platform has no compositing manager.
class QtScreenSpace final : public ScreenSpace {
public:
  GlobalSpace globalSpace() override;
  bool compositing() override { return false; }
};

} // namespace quillmar::platform::qt

// Where the global display space lies on the screen now, for the overlay windows.
#pragma once

#include "main/platform/geometry.h"

namespace quillmar::platform {

// Asked on every overlay show, because monitors and the compositing manager may change while
// the agent runs; a source may keep an answer until the desktop reports a change. Main thread
// only.
class ScreenSpace {
public:
  virtual ~ScreenSpace() = default;

  // The global space now: the primary monitor's top-left corner in root pixels, and the scale.
  virtual GlobalSpace globalSpace() = 0;

  // Whether a compositing manager runs now: only then do translucent pixels and window opacity
  // show as such; otherwise an overlay shapes its window to what it draws.
  virtual bool compositing() = 0;
};

} // namespace quillmar::platform

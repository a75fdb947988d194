// The process's two overlays on Qt windows, reached by the commands through platform::Desktop.
#pragma once

#include "main/overlays/cursor_overlay.h"
#include "main/overlays/presence_overlay.h"
#include "main/overlays/qt_overlay_window.h"
#include "main/platform/desktop.h"

namespace quillmar::overlays {

// Both controllers on the desktop's one screen space. Made on the main thread after the
// application object; a controller makes its window on its first show, so nothing is drawn or
// created on screen before. Lives as long as the event loop runs.
class QtOverlays {
public:
  explicit QtOverlays(platform::ScreenSpace &screen);

  // Points the desktop's cursor and presence frame at these overlays.
  void fill(platform::Desktop &desktop);

  QtScheduler scheduler;
  CursorOverlay cursor;
  PresenceOverlay presence;
};

} // namespace quillmar::overlays

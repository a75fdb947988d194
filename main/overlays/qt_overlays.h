// The process's two overlays on Qt windows, reached by the commands through platform::Desktop.
#pragma once

#include <thread>

#include "main/overlays/cursor_overlay.h"
#include "main/overlays/presence_overlay.h"
#include "main/overlays/qt_overlay_window.h"
#include "main/platform/desktop.h"

namespace quillmar::overlays {

// Both controllers on the desktop's one screen space. Made on the main thread after the
// application object; a controller makes its window on its first show (the frame's sooner, off
// the screen, when asked: prepareAhead), so nothing shows before. Lives as long as the event loop
// runs.
class QtOverlays {
public:
  explicit QtOverlays(platform::ScreenSpace &screen);
  // Waits for the fonts read ahead.
  ~QtOverlays();
  QtOverlays(const QtOverlays &) = delete;
  QtOverlays &operator=(const QtOverlays &) = delete;

  // The first text the process draws reads the font configuration and the fonts' list, tens of
  // milliseconds: read on a thread of its own from now on, beside the main thread, the first
  // frame's label does not wait for it. Only where these overlays go before the application
  // object does (their destructor waits for the thread).
  void readFontsAhead();

  // Makes and draws the presence frame's window for a frame over the primary screen once the
  // event loop runs, off the screen: the first show does not wait for the toolkit to make its
  // windows, read the label's font on the main thread and give each strip its shared-memory
  // image, and a first frame over the primary screen is then only shaped and mapped.
  void prepareAhead();

  // Points the desktop's cursor and presence frame at these overlays.
  void fill(platform::Desktop &desktop);

  QtScheduler scheduler;
  CursorOverlay cursor;
  PresenceOverlay presence;

private:
  std::thread fonts_;
};

} // namespace quillmar::overlays

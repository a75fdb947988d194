// Start-up of the agent process.
#pragma once

#include <optional>

#include "main/overlays/qt_overlays.h"
#include "main/platform/desktop.h"
#include "main/platform/qt/qt_main_thread.h"
#include "main/platform/qt/qt_screen_space.h"
#include "main/platform/qt/qt_screens.h"

namespace quillmar {

// The desktop pieces that live on the Qt application: the main-thread hand-offs, the screens
// and their scales, the screen space where no X server gives one, and the two overlays. Made
// after the application object, on the main thread; nothing is drawn until first use.
class QtParts {
public:
  // Points the Qt-side capabilities of `desktop` at these parts (the screen only when the
  // desktop backend gave none).
  void fill(platform::Desktop &desktop);

  platform::qt::QtMainThread &mainThread() { return mainThread_; }
  platform::qt::QtScreens screens;

private:
  platform::qt::QtMainThread mainThread_;
  platform::qt::QtScreenSpace qtScreen_;
  std::optional<overlays::QtOverlays> overlays_;
};

// Starts the agent: connects to the desktop (or runs without one), starts the reader thread
// and runs the event loop. The reader serves the line protocol, or with `mcp` the Model Context
// Protocol over the same commands. Returns the process status (0) when the loop ends.
int runAgent(bool mcp = false);

// Called by every exit() of the process. On the main thread while the agent serves, that is
// the toolkit giving up on its lost display: the main thread then serves on without the event
// loop, the agent answers as without a display until the end of input, and the process ends
// with status 0; this never returns. Anywhere else it returns at once.
void toolkitExit(int status);

} // namespace quillmar

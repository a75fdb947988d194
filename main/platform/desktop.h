// The set of desktop interfaces that command blocks reach; one instance per process (or test).
#pragma once

namespace quillmar::platform {

class AppLauncher;
class CursorPresenter;
class DisplaySource;
class EventPoster;
class MainThread;
class PointerLocator;
class PermissionSource;
class PresencePresenter;
class ScreenCapture;
class ScreenSpace;
class WindowList;
class WindowSource;

// Non-owning pointers to the desktop capabilities. Every backend fills the input, query and
// permission members (the headless one where no display is reachable); start-up adds the main
// thread, the screen space (Qt's where the backend has none) and the overlays. The desktop the
// agent switches to after losing its display has no screen and no overlays: `screen`, `cursor`
// and `presence` stay null there, and the blocks that reach them check. Unit tests fill only
// what they reach.
struct Desktop {
  MainThread *mainThread = nullptr;
  PermissionSource *permissions = nullptr;
  EventPoster *events = nullptr;
  DisplaySource *displays = nullptr;
  WindowSource *windows = nullptr;
  AppLauncher *launcher = nullptr;
  ScreenCapture *capture = nullptr; // the screen's pixels (see screen_capture.h for threads)
  ScreenSpace *screen = nullptr;    // main thread only: where the overlays go
  // The two overlays, each made on its first use. Main thread only: the pointer commands reach
  // the cursor through runSync.
  CursorPresenter *cursor = nullptr;
  PresencePresenter *presence = nullptr;
  // Every top-level window, and where the pointer is. Main thread only.
  WindowList *windowList = nullptr;
  PointerLocator *pointerLocator = nullptr;
};

} // namespace quillmar::platform

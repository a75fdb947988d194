// The set of desktop interfaces that command blocks reach; one instance per process (or test).
#pragma once

namespace quillmar::overlays {
class CursorPresenter;
}

namespace quillmar::platform {

class AppLauncher;
class DisplaySource;
class EventPoster;
class MainThread;
class PermissionSource;
class ScreenSpace;
class WindowSource;

// Non-owning pointers to the desktop capabilities. A capability that a backend lacks is null
// only in unit tests that never reach it; the agent fills every one (a headless stand-in
// where no X server is reachable).
struct Desktop {
  MainThread *mainThread = nullptr;
  PermissionSource *permissions = nullptr;
  EventPoster *events = nullptr;
  DisplaySource *displays = nullptr;
  WindowSource *windows = nullptr;
  AppLauncher *launcher = nullptr;
  overlays::CursorPresenter *cursor = nullptr; // main thread only: reach it through runSync
  ScreenSpace *screen = nullptr;               // main thread only: where the overlays go
};

} // namespace quillmar::platform

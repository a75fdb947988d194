// The set of desktop interfaces that command blocks reach; one instance per process (or test).
#pragma once

namespace quillmar::platform {

class MainThread;
class PermissionSource;

// Non-owning pointers to the desktop capabilities. A capability that a backend lacks is null
// only in unit tests that never reach it; the agent fills every one (a headless stand-in
// where no X server is reachable).
struct Desktop {
  MainThread *mainThread = nullptr;
  PermissionSource *permissions = nullptr;
};

} // namespace quillmar::platform

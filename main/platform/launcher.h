// Finding installed applications and opening them: activating a running one or launching it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace quillmar::platform {

// Opens applications named by desktop-entry id or by display name. Launched applications get
// /dev/null as standard input, output and error and run in a session of their own.
class AppLauncher {
public:
  virtual ~AppLauncher() = default;

  // The installed application whose id is `bundleId` (with or without ".desktop"), as an opaque
  // handle for `openApplication`; nothing when none is installed.
  virtual std::optional<std::string> applicationFor(const std::string &bundleId) = 0;

  // Starts opening `application`: brings a window of its running instance to the front, else
  // launches it. Returns at once; `completion` runs exactly once, possibly before this returns
  // and possibly on another thread, with true when the opening reported no error. It may run
  // long after the caller stopped waiting, so it must own what it touches.
  virtual void openApplication(const std::string &application, std::function<void(bool)> completion) = 0;

  // Opens the installed application whose name (or localised name, or id) matches `name`,
  // ignoring case, and returns once it is opened: true then; false when no installed
  // application matches, opening failed, or it was not done within `wait`. The name is never
  // run as a command.
  virtual bool openByName(const std::string &name, std::chrono::milliseconds wait) = 0;
};

} // namespace quillmar::platform

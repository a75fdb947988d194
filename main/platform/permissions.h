// What the desktop lets this process do: synthesise input, read the screen.
#pragma once

#include <string>

namespace quillmar::platform {

// Answers the two permission questions with the desktop's answer as of the call; an answer
// that cannot change while the agent runs may be kept.
class PermissionSource {
public:
  virtual ~PermissionSource() = default;

  // True when the process may synthesise input (on X11: a reachable server offering XTEST).
  virtual bool hasAccessibility() = 0;

  // True when the process may read the screen (on X11: the server is reachable).
  virtual bool hasScreenRecording() = 0;

  // Asks the desktop to prompt for input synthesis; returns whether it is granted now.
  virtual bool requestAccessibility() = 0;

  // Asks the desktop to prompt for screen reading; returns whether it is granted now.
  virtual bool requestScreenRecording() = 0;

  // What the desktop lacks for the agent's work, for the host's user (ASCII): why a permission
  // above is false when no prompt can change it, or a part that is not there; empty when
  // nothing is known to be missing. Any thread.
  virtual std::string missing() { return {}; }
};

} // namespace quillmar::platform

// Permissions on X11: input synthesis needs the XTEST extension, screen reading a server; on
// Xwayland neither is granted.
#pragma once

#include <atomic>
#include <string>

#include "main/platform/permissions.h"
#include "main/platform/x11/connection.h"

namespace quillmar::platform::x11 {

// X11 has no prompts: a request answers the same check as the query. XTEST, once found, is
// not asked for again; a missing one is asked for on every check.
//
// On Xwayland (the X server of a Wayland session for which the agent has no backend) both
// permissions are false for good and `missing` says why: XTEST there reaches only the X
// clients of Xwayland and the root window shows none of the Wayland windows, so a command
// would answer ok for input that the user's windows never receive.
class X11Permissions final : public PermissionSource {
public:
  explicit X11Permissions(Connection &connection);

  bool hasAccessibility() override;
  bool hasScreenRecording() override;
  bool requestAccessibility() override { return hasAccessibility(); }
  bool requestScreenRecording() override { return hasScreenRecording(); }
  std::string missing() override;

private:
  Connection &connection_;
  bool xwayland_;                  // fixed at start-up
  std::atomic<bool> xtest_{false}; // the server offers XTEST
};

} // namespace quillmar::platform::x11

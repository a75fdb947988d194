// Permissions on X11: input synthesis needs the XTEST extension, screen reading a server.
#pragma once

#include <atomic>

#include "main/platform/permissions.h"
#include "main/platform/x11/connection.h"

namespace quillmar::platform::x11 {

// X11 has no prompts: a request answers the same check as the query. XTEST, once found, is
// not asked for again; a missing one is asked for on every check.
class X11Permissions final : public PermissionSource {
public:
  explicit X11Permissions(Connection &connection) : connection_(connection) {}

  bool hasAccessibility() override;
  bool hasScreenRecording() override;
  bool requestAccessibility() override { return hasAccessibility(); }
  bool requestScreenRecording() override { return hasScreenRecording(); }

private:
  Connection &connection_;
  std::atomic<bool> xtest_{false}; // the server offers XTEST
};

} // namespace quillmar::platform::x11

// Stand-ins for the desktop interfaces when no X server is reachable.
#pragma once

#include "main/platform/desktop.h"
#include "main/platform/permissions.h"

namespace quillmar::platform::headless {

// Nothing may be synthesised or read without a display.
class HeadlessPermissions final : public PermissionSource {
public:
  bool hasAccessibility() override { return false; }
  bool hasScreenRecording() override { return false; }
  bool requestAccessibility() override { return false; }
  bool requestScreenRecording() override { return false; }
};

// The desktop without a display: every query answers empty, every input is refused.
class HeadlessBackend {
public:
  void fill(Desktop &desktop) { desktop.permissions = &permissions_; }

private:
  HeadlessPermissions permissions_;
};

} // namespace quillmar::platform::headless

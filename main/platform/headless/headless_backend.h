// Stand-ins for the desktop interfaces when no X server is reachable.
#pragma once

#include "main/platform/desktop.h"
#include "main/platform/events.h"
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

// No event can be made without a display.
class HeadlessEvents final : public EventPoster {
public:
  bool create(const InputEvent &) override { return false; }
  void post(const InputEvent &) override {}
  void pause(std::uint32_t) override {}
  void finish() override {}
};

// The desktop without a display: every query answers empty, every input is refused.
class HeadlessBackend {
public:
  void fill(Desktop &desktop) {
    desktop.permissions = &permissions_;
    desktop.events = &events_;
  }

private:
  HeadlessPermissions permissions_;
  HeadlessEvents events_;
};

} // namespace quillmar::platform::headless

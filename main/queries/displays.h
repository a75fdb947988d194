// "displays": the active displays with their bounds, scale factors and the main display.
#pragma once

#include <cstdint>
#include <vector>

#include "main/platform/displays.h"
#include "main/service/dispatcher.h"

namespace quillmar::queries {

// One active display, as the host sees it.
struct DisplayEntry {
  std::int64_t id = 0; // the display identifier, widened
  platform::Rect bounds;
  double scale = 1.0;
  bool main = false;
  bool operator==(const DisplayEntry &) const = default;
};

// The active displays in the display system's order; empty without any. Never fails.
std::vector<DisplayEntry> listDisplays(platform::DisplaySource &displays);

// The scale of the first screen that shows `display`; 1.0 when none does.
double backingScale(platform::DisplaySource &displays, platform::DisplayId display);

// "displays": {"ok": true, "displays": [{"id","x","y","w","h","scale","main"}, ...]}.
service::Response handleDisplays(const service::Command &command);

} // namespace quillmar::queries

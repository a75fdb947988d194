// The displays on X11: RandR 1.5 monitors, the primary monitor as the main display.
#pragma once

#include "main/platform/displays.h"
#include "main/platform/x11/connection.h"

namespace quillmar::platform::x11 {

// Each active RandR monitor is a display, identified by its name atom. Uses the shared
// connection under its lock; bounds() and screens() ask the toolkit for the scale and so run on
// the main thread.
class X11Displays final : public DisplaySource {
public:
  explicit X11Displays(Connection &connection) : connection_(connection) {}

  std::uint32_t activeDisplayCount() override;
  std::uint32_t activeDisplays(std::span<DisplayId> out) override;
  DisplayId mainDisplay() override;
  Rect bounds(DisplayId display) override;
  std::vector<ScreenScale> screens() override;

private:
  Connection &connection_;
};

} // namespace quillmar::platform::x11

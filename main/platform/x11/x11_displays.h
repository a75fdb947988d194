// The displays on X11: RandR 1.5 monitors, the primary monitor as the main display.
#pragma once

#include <map>
#include <string>

#include "main/platform/displays.h"
#include "main/platform/x11/connection.h"

namespace quillmar::platform::x11 {

// Each active RandR monitor is a display, identified by its name atom. Uses the shared
// connection under its lock; screens() reads Qt's screens and so runs on the main thread.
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
  // Screen names that name a monitor, and its atom: an atom never changes while the server runs.
  std::map<std::string, DisplayId> atoms_;
};

} // namespace quillmar::platform::x11

// The active displays, their bounds, the main display, and the screens with their scales.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "main/platform/rect.h"

namespace quillmar::platform {

// A display identifier, stable while the display system runs (on X11 the monitor's name atom).
using DisplayId = std::uint32_t;

// One screen: the display it shows (absent when it names none) and its scale.
struct ScreenScale {
  std::optional<DisplayId> display;
  double scale = 1.0; // pixels per point
};

// Looks up the displays. Every call asks the display system afresh; nothing is cached, so two
// calls in a row may disagree when a display comes or goes in between.
class DisplaySource {
public:
  virtual ~DisplaySource() = default;

  // How many displays are active now (0 without any).
  virtual std::uint32_t activeDisplayCount() = 0;

  // Fills the front of `out` with the active displays' identifiers, in the display system's
  // order, at most `out.size()` of them; returns how many it filled. The rest stays untouched.
  virtual std::uint32_t activeDisplays(std::span<DisplayId> out) = 0;

  // The main display (the origin of the global space); 0 when there is none.
  virtual DisplayId mainDisplay() = 0;

  // The display's bounds in global coordinates (points); all zero for an unknown display.
  // Main thread only.
  virtual Rect bounds(DisplayId display) = 0;

  // The screens in the display system's order, each with the pixels per point that its
  // display's bounds are measured in. Main thread only.
  virtual std::vector<ScreenScale> screens() = 0;
};

} // namespace quillmar::platform

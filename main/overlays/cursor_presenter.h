// The cursor overlay as the pointer commands see it.
#pragma once

#include <cstdint>

namespace quillmar::overlays {

// Shows the animated cursor arrow at a target before a pointer action.
class CursorPresenter {
public:
  virtual ~CursorPresenter() = default;

  // Shows the arrow with its tip at (x, y), global display coordinates in points, gliding when
  // it is already on screen; `click` asks for the pulse. Returns the microseconds a caller waits
  // before posting its event there: until the glide ends or the placed arrow pulses, 0 when a
  // placement without a click has nothing to wait for. Main thread only.
  virtual std::uint32_t show(double x, double y, bool click) = 0;
};

} // namespace quillmar::overlays

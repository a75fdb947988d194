// The on-screen overlays as the commands see them: the cursor arrow and the presence frame.
#pragma once

#include <cstdint>
#include <string>

#include "main/platform/rect.h"

namespace quillmar::platform {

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

// The labelled frame around a region of the screen. Main thread only.
class PresencePresenter {
public:
  virtual ~PresencePresenter() = default;

  // Frames `region` (left, top, width, height in global points; a negative width or height
  // extends it to the left or upwards) with `label` in the pill; moves and relabels the one
  // frame when it is already up. Never fails.
  virtual void show(const Rect &region, const std::string &label) = 0;

  // Takes the frame off the screen, when there is one.
  virtual void hide() = 0;
};

} // namespace quillmar::platform

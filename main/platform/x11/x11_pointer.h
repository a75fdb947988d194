// The pointer part of the X11 event poster: motion, buttons and wheel clicks through XTest.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "main/platform/events.h"
#include "main/platform/geometry.h"
#include "main/platform/x11/connection.h"
#include "main/platform/x11/x11_event_poster.h"
#include "main/platform/x11/x11_monitor_layout.h"

namespace quillmar::platform::x11 {

// Carries out pointer events on the X server. An X button or wheel click acts wherever the
// pointer is, so the pointer is first moved to the event's own point when it is elsewhere.
// Left is X button 1, right button 3; a wheel value of n lines is n clicks of button 4 (up) or
// 5 (down), horizontal 6 (left) or 7 (right). X clients count clicks by timing, so a press of
// click state 0 or 1 waits until the previous release of that button near the same point is
// kSingleClickGap old. Reader thread only; the router holds the modifiers and flushes after each post.
class X11Pointer final : public EventPart {
public:
  // The most wheel clicks posted for one axis of one event.
  static constexpr std::int32_t kMaxWheelClicks = 10000;
  // Clients take two presses of a button within this time and distance as one double click.
  static constexpr std::chrono::milliseconds kSingleClickGap{500};
  static constexpr int kSingleClickDistance = 5; // pixels on each axis

  // `layout` tells where the global space lies; it belongs to another connection.
  X11Pointer(Connection &connection, MonitorLayout &layout) : connection_(connection), layout_(layout) {}

  // False only for a wheel event beyond kMaxWheelClicks on either axis. A press of click state
  // 0 or 1 returns once it will read as a single click.
  bool create(const InputEvent &event) override;
  void post(const InputEvent &event) override;
  // Releases the buttons this part pressed and forgets the monitor layout and pointer position
  // of the command.
  void release() override;
  void addHeld(HeldState &held) const override;

private:
  struct Release {
    unsigned button;
    RootPoint at;
    std::chrono::steady_clock::time_point when;
  };

  RootPoint toRoot(const InputEvent &event);
  void moveTo(RootPoint p);
  void moveUnlessThere(RootPoint p);
  // Waits until a press of `button` at `at` cannot pair up with the last release.
  void keepSingle(unsigned button, RootPoint at);
  void press(unsigned button);
  void releaseButton(unsigned button, RootPoint at);
  void wheel(unsigned button, std::int32_t clicks);

  Connection &connection_;
  MonitorLayout &layout_;
  std::optional<GlobalSpace> space_;   // read once per command
  std::optional<RootPoint> pointer_;   // where this command last moved the pointer
  std::uint32_t held_ = 0;             // bit n: X button n pressed by this part
  std::optional<Release> lastRelease_; // of button 1 or 3, kept across commands
};

} // namespace quillmar::platform::x11

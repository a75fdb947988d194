// The devices through which Wayland input reaches the compositor's seat: the wlroots virtual
// pointer and keyboard, or another desktop's own (KWin's fake input).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "main/platform/wayland/wayland_keymap.h"

struct wl_seat;

namespace quillmar::platform::wayland {

class Connection;

// The outputs' bounding box in the compositor's layout, logical pixels.
struct LayoutBox {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// Primitive posts, queued on the connection the devices were made on (the caller flushes and
// waits). No pauses, no click or modifier rules: those are the caller's. Reader thread.
class SeatDevices {
public:
  virtual ~SeatDevices() = default;
  // The pointer to (x, y), in 1/256 logical pixel from the corner of `box`.
  virtual void motion(std::uint32_t x, std::uint32_t y, const LayoutBox &box) = 0;
  // A button by its evdev code (BTN_LEFT, BTN_RIGHT).
  virtual void button(std::uint32_t code, bool down) = 0;
  // One wheel step on a wl_pointer axis: `step` is -1 or 1, `value` its axis value.
  virtual void wheelStep(std::uint32_t axis, std::int32_t step, double value) = 0;
  // A key by its evdev code.
  virtual void key(std::uint32_t evdev, bool down) = 0;
  // The modifier state after a key that changed it, for devices that report their own; devices
  // on the compositor's keyboard leave it to the compositor.
  virtual void modifiers(const ModifierState::Mods &mods) = 0;
  // Hands `text` (an XKB keymap) to the compositor, for devices that carry their own keymap.
  // False when they type on the compositor's keymap: then no slots exist, and a character off
  // the user's layout cannot be typed.
  virtual bool keymap(const std::string &text) = 0;
};

// Makes the devices on `connection` for `seat`; null when the compositor does not offer them.
using SeatDeviceMaker = std::function<std::unique_ptr<SeatDevices>(Connection &connection, wl_seat *seat)>;

} // namespace quillmar::platform::wayland

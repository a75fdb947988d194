// Synthetic input on Wayland: a virtual pointer and a virtual keyboard with the agent's keymap.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "main/platform/input_device.h"
#include "main/platform/wayland/seat_devices.h"
#include "main/platform/wayland/wayland_connection.h"
#include "main/platform/wayland/wayland_keymap.h"
#include "main/platform/wayland/wayland_outputs.h"

struct wl_seat;

namespace quillmar::platform::wayland {

// The Wayland input device: zwlr_virtual_pointer_v1 and zwp_virtual_keyboard_v1 (or the
// SeatDevices another desktop offers, KWin's fake input) on a connection of its own (reader
// thread, under the input engine's lock).
//
// Pointer: a point in global coordinates lies at the main output's corner plus the point, in
// the compositor's layout; device points are logical pixels from the corner of the layout's
// bounding box, whole 1/256ths, sent as an absolute motion over the box. Buttons are BTN_LEFT
// and BTN_RIGHT; a wheel value of n lines is n discrete wheel steps (each its own frame).
//
// Keyboard: keys are evdev codes. The keymap is the user's layout (the seat keyboard's keymap
// when there is one that is not another agent's, else the one the XKB names of the environment
// give), with the keys it leaves empty used as slots for text: each character is typed on a slot
// bound to its keysym, the keymap sent again whenever bindings change. It travels on the same
// ordered stream as the keys, so every key is read with the keymap it was typed for. Devices that
// type on the compositor's own keymap have no slots: a chunk with a character that the layout
// does not type without modifiers or with Shift cannot be typed (`canType` is false).
//
// The held record is a file of this process in the runtime folder, so that the next agent on
// the same compositor releases what a killed one left down (the compositor keeps a button of a
// destroyed virtual pointer down for its clients).
class WaylandInput final : public InputDevice {
public:
  // Null when the compositor lacks the seat, either virtual-input protocol, or xdg-output, or no
  // keymap can be made.
  static std::unique_ptr<WaylandInput> open(std::unique_ptr<Connection> connection);
  // The same through the devices `make` gives (null when it gives none).
  static std::unique_ptr<WaylandInput> open(std::unique_ptr<Connection> connection, const SeatDeviceMaker &make);
  ~WaylandInput() override;

  bool lost() const override;
  std::optional<DevicePoint> locate(double x, double y) override;
  void move(DevicePoint p) override;
  unsigned buttonCode(MouseButton button) const override;
  void button(unsigned code, bool down) override;
  void wheel(WheelAxis axis, std::int32_t lines) override;
  std::optional<unsigned> keyFor(std::uint16_t virtualKey) override;
  std::optional<unsigned> modifierKey(std::uint64_t flag) const override;
  void key(unsigned evdev, bool down) override;
  // Every character has a keysym, and the agent's keymap makes room for any of them; on the
  // compositor's keymap only the layout's own characters.
  bool canType(std::span<const Keystroke> strokes) override;
  // On the compositor's keymap a text with a character off the layout is refused whole, before
  // any of its chunks is typed.
  void expectText(std::span<const Keystroke> strokes) override;
  // A key of the layout types a character while no modifier is held (Shift pressed for that
  // key alone); any other goes on a slot.
  void type(std::span<const Keystroke> strokes, std::uint64_t heldFlags) override;
  void flush() override;
  void sync() override;
  void finish() override;
  void writeRecord(const HeldInput &held) override;

  // How many characters the keymap can hold at once.
  std::size_t slotCount() const { return keymap_ ? keymap_->slotCount() : 0; }

private:
  struct Layout {
    std::int32_t originX = 0, originY = 0;            // the main output's corner
    std::int32_t x = 0, y = 0, width = 0, height = 0; // the bounding box
  };

  explicit WaylandInput(std::unique_ptr<Connection> connection);
  void sendKeymap();

  std::unique_ptr<Connection> connection_;
  std::unique_ptr<Outputs> outputs_;
  wl_seat *seat_ = nullptr;
  std::unique_ptr<SeatDevices> devices_;
  bool ownKeymap_ = true;   // the devices carry the agent's keymap (with slots)
  bool untypeable_ = false; // the expected text holds a character the layout cannot type
  std::optional<TypingKeymap> keymap_;
  std::optional<ModifierState> modifierState_; // what the keys pressed so far hold
  std::optional<Layout> layout_;               // read once per command
  std::string record_;                         // this agent's held record ("" without a runtime folder)
};

} // namespace quillmar::platform::wayland

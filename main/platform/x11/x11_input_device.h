// The X11 input device: XTest motion, buttons, wheel clicks and keys on a connection of its own.
#pragma once

#include <memory>
#include <optional>

#include "main/platform/geometry.h"
#include "main/platform/input_device.h"
#include "main/platform/x11/connection.h"
#include "main/platform/x11/x11_keyboard.h"
#include "main/platform/x11/x11_monitor_layout.h"

namespace quillmar::platform::x11 {

class HeldRecord;

// Carries out the input engine's operations on the X server over its own connection (used by
// the reader thread alone; `stop` from any thread). Device points are root pixels. Left is X
// button 1, right button 3; a wheel step is a click of button 4 (up), 5 (down), 6 (left) or 7
// (right), listed as held while its clicks are sent. Keys are keycodes; text goes through
// X11Keyboard (spare keycodes, ping fences, the typing turn). Requests are buffered until
// `flush` or `sync`; the held record is written on this connection, in the stream of the events.
// Nothing is sent once any connection of the process found the server gone.
class X11InputDevice final : public InputDevice {
public:
  // `layout` tells where the global space lies; it belongs to another connection. Opens the held
  // record (releasing what gone agents left held) and takes typing turns with it.
  X11InputDevice(std::unique_ptr<Connection> connection, MonitorLayout &layout);
  ~X11InputDevice() override;

  Connection &connection() { return *connection_; }

  bool lost() const override { return Connection::anyLost(); }
  std::optional<DevicePoint> locate(double x, double y) override;
  void move(DevicePoint p) override;
  unsigned buttonCode(MouseButton button) const override;
  void button(unsigned code, bool down) override;
  void wheel(WheelAxis axis, std::int32_t lines) override;
  std::optional<unsigned> keyFor(std::uint16_t virtualKey) override { return keyboard_.keyFor(virtualKey); }
  std::optional<unsigned> modifierKey(std::uint64_t flag) const override;
  std::vector<unsigned> heldElsewhere(std::span<const unsigned> keys) override;
  void key(unsigned key, bool down) override { keyboard_.press(key, down); }
  bool canType(std::span<const Keystroke> strokes) override { return keyboard_.canType(strokes); }
  void expectText(std::span<const Keystroke> strokes) override { keyboard_.expectText(strokes); }
  void type(std::span<const Keystroke> strokes, std::uint64_t) override { keyboard_.type(strokes); }
  void flush() override;
  void sync() override;
  void finish() override;
  void addHeld(HeldInput &held) const override;
  void writeRecord(const HeldInput &held) override;
  // Takes the display lock and never gives it back.
  void stop() override;
  void dropRecord() override;

private:
  std::unique_ptr<Connection> connection_;
  MonitorLayout &layout_;
  std::optional<GlobalSpace> space_; // read once per command
  X11Keyboard keyboard_;
  std::unique_ptr<HeldRecord> record_;
  unsigned modifierKeys_[4] = {}; // Super_L, Shift_L, Alt_L, Control_L; 0: not in the keymap
  unsigned wheelHeld_ = 0;        // the wheel button whose clicks are being sent, 0: none
};

} // namespace quillmar::platform::x11

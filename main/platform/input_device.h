// One desktop's synthetic input as primitive operations: the device under the input engine.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "main/platform/events.h"

namespace quillmar::platform {

// A point of the device's pointer space, in its pixels: X root-window pixels on X11, logical
// pixels from the corner of the layout's bounding box on Wayland. Two points compare equal when
// the device would put the pointer on the same spot.
struct DevicePoint {
  double x = 0;
  double y = 0;
  bool operator==(const DevicePoint &) const = default;
};

// One keystroke of typed text: the keysym that types it, and for a character (rather than one
// of the keys clients read as a control character) the character itself.
struct Keystroke {
  std::uint32_t keysym = 0;
  char32_t character = 0; // 0: Return, Tab, BackSpace, Escape or Delete
  bool operator==(const Keystroke &) const = default;
};

// What is held down at one moment, in the device's own codes: keys (X keycodes, evdev codes),
// buttons (X buttons, evdev button codes), and locked modifiers that typing cleared and that
// must be locked again (X11 only).
struct HeldInput {
  std::vector<unsigned> keys;
  std::vector<unsigned> buttons;
  unsigned unlockedMods = 0;
  bool operator==(const HeldInput &) const = default;
};

enum class WheelAxis { Vertical, Horizontal };

// The operations of one desktop's synthetic input, with no rule of their own: the input engine
// (main/input/engine) decides what is pressed when, holds the modifiers, spaces clicks, pauses,
// keeps the held bookkeeping and says when the record is written. Every call comes from the
// engine, under its lock, on the reader thread (or the thread that ends the process, once). A
// call after the desktop is lost does nothing and does not block.
class InputDevice {
public:
  virtual ~InputDevice() = default;

  // Given by the engine: called by the device before it presses something of its own that
  // addHeld lists (a wheel button, a level key while typing, a lock it clears), so that the
  // record lists it ahead of the request that presses it.
  void recordWith(std::function<void()> record) { record_ = std::move(record); }

  // Whether the desktop is gone: nothing can be created from then on.
  virtual bool lost() const = 0;

  // Pointer. `locate` maps a point in global display coordinates (points) into the device's
  // pointer space, clamped to it; nothing when the desktop's layout cannot be read. The layout is
  // read once per command (until `finish`).
  virtual std::optional<DevicePoint> locate(double x, double y) = 0;
  virtual void move(DevicePoint p) = 0;
  // The device's code of a button; `button` acts where the last move put the pointer.
  virtual unsigned buttonCode(MouseButton button) const = 0;
  virtual void button(unsigned code, bool down) = 0;
  // `lines` wheel steps on one axis, + up or left, where the pointer is; the engine keeps
  // `lines` within ±kMaxWheelClicks.
  virtual void wheel(WheelAxis axis, std::int32_t lines) = 0;

  // Keys. The device's key for a virtual key code (physical key position), or for a modifier
  // flag (kFlagCommand, kFlagShift, kFlagAlternate, kFlagControl); nothing when it has none.
  virtual std::optional<unsigned> keyFor(std::uint16_t virtualKey) = 0;
  virtual std::optional<unsigned> modifierKey(std::uint64_t flag) const = 0;
  // Which of `keys` another client holds down now (a desktop that cannot tell: none). One round
  // trip at most.
  virtual std::vector<unsigned> heldElsewhere(std::span<const unsigned> keys) {
    (void)keys;
    return {};
  }
  virtual void key(unsigned key, bool down) = 0;

  // Text. `canType` tells whether the strokes of one chunk can be typed now (the device may wait
  // for its turn to type here); `expectText` gives every stroke of the whole text ahead of its
  // chunks, for planning; `type` types the strokes of one chunk, making the keysyms typeable
  // first (binding spare keys, uploading a keymap), with `heldFlags` held by the engine.
  virtual bool canType(std::span<const Keystroke> strokes) = 0;
  virtual void expectText(std::span<const Keystroke> strokes) { (void)strokes; }
  virtual void type(std::span<const Keystroke> strokes, std::uint64_t heldFlags) = 0;

  // Sends what was buffered, without waiting.
  virtual void flush() = 0;
  // Sends what was buffered and waits until the desktop has handled every event sent.
  virtual void sync() = 0;
  // The end of a command's input, before the engine's last record and sync: the device lets go
  // of what it holds of its own (typing levels, cleared locks, a turn) and forgets the layout.
  virtual void finish() = 0;

  // What the device holds of its own now (see recordWith), added to `held`.
  virtual void addHeld(HeldInput &held) const { (void)held; }
  // Replaces the held record with `held` (the engine writes only changes), in the stream of the
  // events: what was sent before it is handled first.
  virtual void writeRecord(const HeldInput &held) = 0;

  // The process ends: nothing more is sent after the release that follows, from any thread
  // (`stop` comes first, `dropRecord` after that release removes the record for good).
  virtual void stop() {}
  virtual void dropRecord() {}

protected:
  void recordAhead() const {
    if (record_)
      record_();
  }

private:
  std::function<void()> record_;
};

} // namespace quillmar::platform

// Synthetic input on Wayland: a virtual pointer and a virtual keyboard with the agent's keymap.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "main/platform/events.h"
#include "main/platform/wayland/seat_devices.h"
#include "main/platform/wayland/wayland_connection.h"
#include "main/platform/wayland/wayland_keymap.h"
#include "main/platform/wayland/wayland_outputs.h"
#include "main/platform/x11/x11_key_text.h"

struct wl_seat;

namespace quillmar::platform::wayland {

// Posts events through zwlr_virtual_pointer_v1 and zwp_virtual_keyboard_v1 (or the SeatDevices
// another desktop offers) on a connection of its own (reader thread; releaseForExit from any
// thread).
//
// Pointer: a point in global coordinates lies at the main output's corner plus the point, in
// the compositor's layout; it is sent as an absolute motion over the layout's bounding box, in
// 1/256 of a logical pixel. Left is BTN_LEFT, right BTN_RIGHT; a wheel value of n lines is n
// discrete wheel steps (each its own frame), vertical + up, horizontal + left. Clients count
// clicks by the events' times, so a press of click state 0 or 1 waits until the last release of
// that button near the same point is kSingleClickGap old, as on X11.
//
// Keyboard: the keymap is the user's layout (the seat keyboard's keymap when there is one that
// is not another agent's, else the one the XKB names of the environment give), with the keys it
// leaves empty used as slots for text. A key event without text presses the physical key of its
// virtual key code; a key-down with text types each character on a slot bound to its keysym,
// the keymap sent again whenever bindings change: it travels on the same ordered stream as the
// keys, so every key is read with the keymap it was typed for. Devices that type on the
// compositor's own keymap have no slots: a text with a character that the layout does not type
// without modifiers or with Shift is refused whole (`create` is false) before anything is sent. Before an event that
// carries flags exactly those modifier keys are held (fn has no key); releaseHeld lets go of every key, button and
// modifier and then waits until the compositor has handled everything.
//
// What stays held after a post is written to a record of this process in the runtime folder,
// so that the next agent on the same compositor releases what a killed one left down (the
// compositor keeps a button of a destroyed virtual pointer down for its clients).
class WaylandInput final : public EventPoster {
public:
  static constexpr std::int32_t kMaxWheelClicks = 10000;
  static constexpr std::chrono::milliseconds kSingleClickGap{500};
  static constexpr int kSingleClickDistance = 5; // logical pixels on each axis

  // Null when the compositor lacks the seat, either virtual-input protocol, or xdg-output, or no
  // keymap can be made.
  static std::unique_ptr<WaylandInput> open(std::unique_ptr<Connection> connection);
  // The same through the devices `make` gives (null when it gives none).
  static std::unique_ptr<WaylandInput> open(std::unique_ptr<Connection> connection, const SeatDeviceMaker &make);
  ~WaylandInput() override;

  bool create(const InputEvent &event) override;
  void post(const InputEvent &event) override;
  void pause(std::uint32_t microseconds) override;
  void expectText(std::u16string_view text) override;
  void releaseHeld() override;

  // Releases everything, then keeps the input locked for good. Any thread.
  void releaseForExit();

  // How many characters the keymap can hold at once.
  std::size_t slotCount() const { return keymap_ ? keymap_->slotCount() : 0; }

private:
  struct Layout {
    std::int32_t originX = 0, originY = 0; // the main output's corner
    LayoutBox box;
  };
  struct Point {
    std::uint32_t x = 0, y = 0; // 1/256 logical pixels from the bounding box's corner
    bool operator==(const Point &) const = default;
  };
  struct Release {
    std::uint32_t button;
    Point at;
    std::chrono::steady_clock::time_point when;
  };

  explicit WaylandInput(std::unique_ptr<Connection> connection);
  bool readLayout();
  Point toLayout(const InputEvent &event) const;
  void moveTo(Point p);
  void moveUnlessThere(Point p);
  void keepSingle(std::uint32_t button, Point at);
  void button(std::uint32_t button, bool down, Point at);
  void wheel(std::uint32_t axis, std::int32_t lines);
  void holdModifiers(std::uint64_t flags);
  void key(std::uint32_t evdev, bool down);
  void type(std::u16string_view chunk);
  void sendKeymap();
  void noteHeld();
  void releaseLeftBehind();

  std::recursive_mutex mutex_;
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<Outputs> outputs_;
  wl_seat *seat_ = nullptr;
  std::unique_ptr<SeatDevices> devices_;
  bool ownKeymap_ = true;   // the devices carry the agent's keymap (with slots)
  bool untypeable_ = false; // the expected text holds a character the layout cannot type
  std::optional<TypingKeymap> keymap_;
  std::optional<ModifierState> modifierState_; // what the keys pressed so far hold
  x11::TextStrokes strokes_;

  std::uint64_t modifiers_ = 0;        // flags whose keys this object holds
  std::vector<std::uint32_t> keys_;    // evdev codes pressed by key events
  std::uint32_t buttons_ = 0;          // bit 0: left, bit 1: right
  std::optional<Layout> layout_;       // read once per command
  std::optional<Point> pointerAt_;     // where this command last moved the pointer
  std::optional<Release> lastRelease_; // kept across commands
  std::optional<std::chrono::steady_clock::time_point> mark_;
  bool used_ = false;
  bool posted_ = false;
  std::string record_;   // this agent's held record ("" without a runtime folder)
  std::string recorded_; // what it says now ("" when there is none)
};

} // namespace quillmar::platform::wayland

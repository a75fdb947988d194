// The spare keycodes that type characters missing from the keymap, bound once and reused.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace quillmar::platform::x11 {

// The levels of spare keycodes (each keycode holds one keysym per level: none, Shift,
// ISO_Level3_Shift, both) with the keysym each is bound to. A binding stays until its level is
// needed for another keysym; then the least recently used level is taken, and only once its
// last use is more than `kReuseAfter` old, since a client may still be reading earlier key
// presses with the mapping it fetches now. Rebinding one level leaves the keycode's other
// levels as they are, so their presses read the same keysyms with either mapping. No X calls:
// the keyboard carries out what this decides.
class KeyPool {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kReuseAfter = std::chrono::milliseconds(500);

  struct Slot {
    unsigned keycode = 0;
    unsigned level = 0;
    std::uint32_t keysym = 0; // 0: bound to nothing
    Clock::time_point lastUsed{};
    bool operator==(const Slot &) const = default;
  };

  // Takes a new set of slots (after the keymap was read). A slot already in the pool keeps its
  // time of last use. Free slots are taken lowest level first, so that the first characters
  // need no modifier key.
  void reset(std::vector<Slot> slots);

  struct Choice {
    unsigned keycode = 0;
    unsigned level = 0;
    bool bind = false;             // the level must be bound to the keysym first
    Clock::time_point notBefore{}; // it may be pressed (and bound) from then on
  };
  // Where to type `keysym`: the slot bound to it, else a free one, else the least recently
  // used one. Nothing when the pool is empty.
  std::optional<Choice> choose(std::uint32_t keysym, Clock::time_point now) const;

  // Records that the slot is bound to `keysym` and was pressed at `when`.
  void used(unsigned keycode, unsigned level, std::uint32_t keysym, Clock::time_point when);

  // The slot, or null when there is none.
  const Slot *find(unsigned keycode, unsigned level) const;
  // Whether `keycode` is a spare keycode.
  bool holds(unsigned keycode) const;
  // The keysyms of `keycode`'s levels 0 .. `levels` - 1 (0 where unbound).
  std::vector<std::uint32_t> keysyms(unsigned keycode, unsigned levels) const;

  const std::vector<Slot> &all() const { return slots_; }

private:
  std::vector<Slot> slots_;
};

} // namespace quillmar::platform::x11

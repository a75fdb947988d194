// The spare keycodes that type characters missing from the keymap, bound once and reused.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace quillmar::platform::x11 {

// Spare keycodes with the keysym each is bound to. A binding stays until the keycode is needed
// for another keysym; then the least recently used keycode is taken, and only once its last
// use is more than `kReuseAfter` old, since a client may still be reading earlier key presses
// with the mapping it fetches now. No X calls: the keyboard carries out what this decides.
class KeyPool {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kReuseAfter = std::chrono::milliseconds(500);

  struct Slot {
    unsigned keycode = 0;
    std::uint32_t keysym = 0; // 0: bound to nothing
    Clock::time_point lastUsed{};
    bool operator==(const Slot &) const = default;
  };

  // Takes a new set of spare keycodes (after the keymap was read). A keycode already in the
  // pool keeps its time of last use.
  void reset(std::vector<Slot> slots);

  struct Choice {
    unsigned keycode = 0;
    bool bind = false;             // the keycode must be bound to the keysym first
    Clock::time_point notBefore{}; // it may be pressed (and bound) from then on
  };
  // Where to type `keysym`: the keycode bound to it, else an unbound one, else the least
  // recently used one. Nothing when the pool is empty.
  std::optional<Choice> choose(std::uint32_t keysym, Clock::time_point now) const;

  // Records that `keycode` is bound to `keysym` and was pressed at `when`.
  void used(unsigned keycode, std::uint32_t keysym, Clock::time_point when);

  // The slot of `keycode`, or null when it is not a spare.
  const Slot *find(unsigned keycode) const;

  const std::vector<Slot> &all() const { return slots_; }

private:
  std::vector<Slot> slots_;
};

} // namespace quillmar::platform::x11

// The spare keycodes that type characters missing from the keymap, bound a stretch at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quillmar::platform::x11 {

// The levels of spare keycodes (each keycode holds one keysym per level: none, Shift,
// ISO_Level3_Shift, both) with the keysym each is bound to. Text is typed in stretches: every
// keysym a stretch needs gets a level before the stretch is typed, and the levels that must be
// bound anew are bound together, in one keymap change. A level already bound stays bound until
// it is needed for another keysym; then the least recently used level is taken. Before that, a
// client may still hold unread presses of it, which it would read with the new keysym; so a
// rebinding waits for the focused client's answer to a ping sent after the level's last press
// (`fence`), or, where there is none, until the last press is more than `kReuseAfter` old.
// No X calls: the keyboard carries out what this decides.
class KeyPool {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kReuseAfter = std::chrono::milliseconds(500);

  struct Slot {
    unsigned keycode = 0;
    unsigned level = 0;
    std::uint32_t keysym = 0; // 0: bound to nothing
    Clock::time_point lastUsed{};
    std::uint32_t fence = 0; // the ping sent after the last press; 0: none was sent
    bool operator==(const Slot &) const = default;
  };

  // Takes a new set of slots (after the keymap was read). A slot already in the pool keeps its
  // last use and fence, whatever it is bound to now: a client may still read its last press. Free slots are taken
  // lowest level first, so that the first characters need no modifier key.
  void reset(std::vector<Slot> slots);

  // Starts planning a stretch: no level is reserved.
  void beginStretch();

  // What is known of the rest of the text and of the focused client when a level is chosen.
  // Without it, a level is chosen by its last use alone.
  struct Outlook {
    // Where in the text `keysym` is typed next, counted from the stroke being planned;
    // kNever when it is not typed again.
    std::function<std::size_t(std::uint32_t keysym)> nextUse;
    std::uint32_t answered = 0; // the last ping the focused client answered
    Clock::time_point now{};
  };
  static constexpr std::size_t kNever = static_cast<std::size_t>(-1);

  // Reserves a level for `keysym` in this stretch: the level bound to it, else a free one, else
  // one that this stretch does not need. `upperLevelOnly`: only a level chosen with Shift (an
  // upper-case letter alone on a level without Shift would be read in lower case by clients
  // that apply the core keymap's case rule). Without an outlook the least recently used level
  // is taken; with one, a level that may be bound again at once (its ping answered, or its
  // last press old enough) whose keysym comes back last in the text, else the least recently
  // used one. The slot's index, or nothing when no level is left.
  std::optional<std::size_t> reserve(std::uint32_t keysym, bool upperLevelOnly, const Outlook *outlook = nullptr);

  // Reserves a level in this stretch for `keysym`, typed at `position` later in the text (as
  // counted by the outlook), only when that costs nothing now: a free level, or one that may be
  // bound again at once and whose keysym is not needed before `position`. So one keymap change
  // binds ahead what the next stretches need. False when no such level is left (a keysym that
  // already has a level counts as reserved).
  bool reserveAhead(std::uint32_t keysym, bool upperLevelOnly, std::size_t position, const Outlook &outlook);

  // The levels of this stretch that must be bound anew, with their new keysyms.
  struct Binding {
    std::size_t slot = 0;
    std::uint32_t keysym = 0;
  };
  const std::vector<Binding> &bindings() const { return bindings_; }

  // What the stretch's bindings wait for, among the levels they take from other keysyms: the
  // highest fence, the time from which the last of those without a fence may be rebound, and
  // the same time for those with one (used when the fence is not answered).
  struct Wait {
    std::uint32_t fence = 0;
    Clock::time_point notBefore{};
    Clock::time_point fencedNotBefore{};
  };
  Wait waitBeforeBinding() const;

  // Records that the stretch's bindings were made.
  void bound();

  // Records a press of slot `index` at `when`, and the fence that will follow it.
  void used(std::size_t index, Clock::time_point when, std::uint32_t fence);
  // Records that another agent may have pressed any bound level up to `when`, and the fence
  // that follows: its presses may still be unread, so none of them is bound again before.
  void usedByAnother(Clock::time_point when, std::uint32_t fence);

  const Slot &slot(std::size_t index) const { return slots_[index]; }
  // The index of the slot, or nothing when there is none.
  std::optional<std::size_t> indexOf(unsigned keycode, unsigned level) const;
  // Forgets the fences above `answered`: their levels fall back on the age of their last press.
  void forgetFencesAbove(std::uint32_t answered);
  // The slot, or null when there is none.
  const Slot *find(unsigned keycode, unsigned level) const;
  // Whether `keycode` is a spare keycode.
  bool holds(unsigned keycode) const;
  // The keysyms of `keycode`'s levels 0 .. `levels` - 1 (0 where unbound).
  std::vector<std::uint32_t> keysyms(unsigned keycode, unsigned levels) const;

  const std::vector<Slot> &all() const { return slots_; }

private:
  bool fits(std::size_t index, bool upperLevelOnly) const;
  bool bindable(const Slot &slot, const Outlook &outlook) const;
  bool inBindings(std::size_t index) const;
  // The level that already gives `keysym` (a binding of this stretch, or a spare level bound
  // earlier, which is then reserved); nothing when none does.
  std::optional<std::size_t> alreadyBound(std::uint32_t keysym, bool upperLevelOnly);

  std::vector<Slot> slots_;
  std::vector<bool> reserved_;
  std::vector<Binding> bindings_;
};

} // namespace quillmar::platform::x11

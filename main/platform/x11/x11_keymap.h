// The server's XKB keymap as the keyboard needs it: physical keys, keysyms, spare keycodes.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include <X11/XKBlib.h>

namespace quillmar::platform::x11 {

// Where a keysym is typed: its keycode, and the real modifiers that select its level
// (none, Shift, the ISO_Level3_Shift modifier or both).
struct KeyLocation {
  unsigned keycode = 0;
  unsigned modifiers = 0;
};

// One reading of the keymap (XkbGetMap and the key names), for one keyboard group.
class Keymap {
public:
  // Reads the keymap of the core keyboard; nothing when XKB is not available.
  static std::optional<Keymap> read(Display *display);
  Keymap(Keymap &&other) noexcept;
  Keymap &operator=(Keymap &&other) noexcept;
  Keymap(const Keymap &) = delete;
  Keymap &operator=(const Keymap &) = delete;
  ~Keymap();

  // The keycode of the physical key that has virtual key code `code` (a position on a US
  // keyboard), through the XKB key name of that position; evdev code + 8 when the keymap has
  // no such name. 0 for a code that names no key.
  unsigned keycodeForVirtualKey(std::uint16_t code) const;

  // Indexes the keysyms reachable in `group` without Caps Lock or Num Lock, leaving out the
  // keycodes in `excluded` (the spare ones the agent binds).
  void index(unsigned group, const std::set<unsigned> &excluded);
  unsigned indexedGroup() const { return group_; }

  // Where `keysym` is typed in the indexed group with the fewest modifiers; nothing when it is
  // not on the keymap.
  std::optional<KeyLocation> find(std::uint32_t keysym) const;

  // The keycodes and modifier masks of Shift_L and ISO_Level3_Shift (keycode 0 when absent).
  KeyLocation shift() const { return shift_; }
  KeyLocation levelThree() const { return levelThree_; }

  // Every keysym of `keycode`, group by group in level order (empty for a key without any).
  std::vector<std::uint32_t> symbols(unsigned keycode) const;

  // How many keysyms a spare keycode holds: 4 when the keymap has Shift, ISO_Level3_Shift and
  // a four-level key type for them, 2 with Shift alone, else 1.
  unsigned spareLevels() const { return spareLevels_; }
  // The real modifiers that select `level` of a spare keycode.
  unsigned spareModifiers(unsigned level) const;
  // The keysyms of `keycode`'s first `spareLevels()` levels (0 where it has none), as a spare
  // keycode holds them.
  std::vector<std::uint32_t> spareSymbols(unsigned keycode) const;
  // Binds the spare `keycode` to `keysyms` (one per level, 0 for none) in group 1, with the
  // spare key type; the server reports it back as a change of that one key.
  bool bindSpare(Display *display, unsigned keycode, const std::vector<std::uint32_t> &keysyms);
  unsigned minKeycode() const;
  unsigned maxKeycode() const;

private:
  explicit Keymap(XkbDescPtr xkb);
  XkbDescPtr xkb_ = nullptr;
  unsigned group_ = 0;
  KeyLocation shift_;
  KeyLocation levelThree_;
  int spareType_ = XkbOneLevelIndex;
  unsigned spareLevels_ = 1;
  std::unordered_map<std::uint32_t, KeyLocation> keysyms_;
};

} // namespace quillmar::platform::x11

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

  // The keysym that `keycode` gives with the real `modifiers` in the indexed group (0 for none).
  std::uint32_t keysymAt(unsigned keycode, unsigned modifiers) const;

  // The keycodes and modifier masks of Shift_L and ISO_Level3_Shift (keycode 0 when absent).
  KeyLocation shift() const { return shift_; }
  KeyLocation levelThree() const { return levelThree_; }

  // How many keysyms a spare keycode holds: 4 when the keymap has Shift, ISO_Level3_Shift and
  // a four-level key type for them, 2 with Shift alone, else 1.
  unsigned spareLevels() const { return spareLevels_; }
  // The real modifiers that select `level` of a spare keycode.
  unsigned spareModifiers(unsigned level) const;

  // Whether `keycode` carries nothing at all: no keysym, no action, no modifier.
  bool isEmpty(unsigned keycode) const;
  // Whether `keycode` carries exactly what an agent binds on a spare keycode, and that it is
  // `keysyms` (one per spare level, 0 for none): one group of the spare key type, characters
  // only, no action, no modifier. A key of a layout that happens to look so is never taken by
  // this alone: the caller also requires that an agent recorded these keysyms for it.
  bool holdsSpareBinding(unsigned keycode, const std::vector<std::uint32_t> &keysyms) const;
  // Whether `keycode` is a modifier key: it sets a modifier, or its keysym is one.
  bool isModifierKey(unsigned keycode) const;

  // Binds spare keycodes, each to one keysym per level (0 for none) in group 1 with the spare
  // key type, in one keymap change: every key between the first and the last one bound is sent
  // as this reading holds it, so the reading must be current. The server reports the change
  // back as one mapping change of that range.
  struct SpareBinding {
    unsigned keycode = 0;
    std::vector<std::uint32_t> keysyms;
  };
  bool bindSpares(Display *display, const std::vector<SpareBinding> &bindings);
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

// The keymap the agent's virtual keyboard carries: the user's layout, and spare keys for text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillmar::platform::wayland {

// The evdev code of the physical key at the position of virtual key code `code` (a position on
// a US keyboard); nothing for a code that names no key.
std::optional<std::uint32_t> evdevForVirtualKey(std::uint16_t code);

// The evdev codes of the left Shift, Control, Alt and Super keys.
inline constexpr std::uint32_t kKeyLeftShift = 42;
inline constexpr std::uint32_t kKeyLeftControl = 29;
inline constexpr std::uint32_t kKeyLeftAlt = 56;
inline constexpr std::uint32_t kKeyLeftSuper = 125;

// The name the agent's keymaps give their symbols section, so that a later agent that finds
// one as the seat's keymap does not take it for the user's layout.
inline constexpr const char *kKeymapMark = "quillmar-typing";

// The keymap compiled from the XKB names of the environment (XKB_DEFAULT_RULES, _MODEL,
// _LAYOUT, _VARIANT, _OPTIONS, else the system's defaults), in the text format; "" when it
// does not compile.
std::string keymapFromNames();

// The modifier state of a keyboard with the keymap `base`, followed key by key as a compositor
// would: a virtual keyboard reports it itself, since the compositor takes its keys as they come.
class ModifierState {
public:
  struct Mods {
    std::uint32_t depressed = 0, latched = 0, locked = 0, group = 0;
    bool operator==(const Mods &) const = default;
  };
  // Nothing when `base` does not compile.
  static std::optional<ModifierState> make(const std::string &base);
  ModifierState(ModifierState &&other) noexcept;
  ModifierState &operator=(ModifierState &&other) noexcept {
    std::swap(keymap_, other.keymap_);
    std::swap(state_, other.state_);
    return *this;
  }
  ModifierState(const ModifierState &) = delete;
  ~ModifierState();

  // Presses or releases the key of evdev code `evdev`; true when the modifiers changed.
  bool update(std::uint32_t evdev, bool down);
  Mods mods() const;

private:
  ModifierState(void *keymap, void *state) : keymap_(keymap), state_(state) {}
  void *keymap_; // xkb_keymap
  void *state_;  // xkb_state
};

// A keymap for a virtual keyboard: `base` (a complete keymap in the text format, without
// includes) as it is, so that each physical key gives what the user's layout gives there,
// plus keysyms bound to the keys that `base` leaves empty (the slots), one level each, so
// that typing a character never depends on a modifier or a layout. Slots are bound on demand
// and rebound when all are taken; a slot is pinned from its binding until `unpin`, while keys
// typed with it may still be on their way out in an older keymap.
class TypingKeymap {
public:
  // Nothing when `base` does not compile or leaves no key empty.
  static std::optional<TypingKeymap> make(const std::string &base);

  std::size_t slotCount() const { return slots_.size(); }

  // A key of the base layout that gives `keysym` in its first group without modifiers, or with
  // Shift alone (`shift`). Typing through these needs no keymap change.
  struct BaseKey {
    std::uint32_t evdev = 0;
    bool shift = false;
    bool operator==(const BaseKey &) const = default;
  };
  std::optional<BaseKey> baseKeyFor(std::uint32_t keysym) const;

  // The evdev code that types `keysym` in the current text(): a slot already bound to it, else
  // a free or unpinned slot bound to it now. Nothing when every slot is pinned.
  std::optional<std::uint32_t> keyFor(std::uint32_t keysym);

  // Every slot may be rebound again.
  void unpin();

  // Whether bindings changed since the last text().
  bool changed() const { return changed_; }

  // The keymap with the current bindings, NUL-terminated as the protocol sends it.
  std::string text();

private:
  struct Slot {
    std::uint32_t keycode = 0; // XKB keycode: evdev + 8
    std::string name;          // the key's name in the base keymap
    std::uint32_t keysym = 0;  // 0: free
    std::uint64_t used = 0;    // when last asked for
    bool pinned = false;
  };
  TypingKeymap(std::string head, std::string tail, std::vector<Slot> bound,
               std::unordered_map<std::uint32_t, BaseKey> baseKeys)
      : head_(std::move(head)), tail_(std::move(tail)), slots_(std::move(bound)), baseKeys_(std::move(baseKeys)) {}

  std::string head_; // the base up to the end of its symbols section
  std::string tail_; // the rest
  std::vector<Slot> slots_;
  std::unordered_map<std::uint32_t, BaseKey> baseKeys_;
  std::uint64_t clock_ = 0;
  bool changed_ = true;
};

} // namespace quillmar::platform::wayland

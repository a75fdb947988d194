// The modifier keys that the agent holds down while it posts events that carry flags.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "main/platform/x11/connection.h"

namespace quillmar::platform::x11 {

// Presses and releases Super_L, Shift_L, Alt_L and Control_L through XTest so that exactly the
// requested flags are held. Remembers only what it pressed itself: a modifier key that another
// client already holds down when it is wanted is used as it is and never released, so that
// client still holds it afterwards. Reader thread only; the caller flushes.
class X11Modifiers {
public:
  explicit X11Modifiers(Connection &connection);

  // Called with the keys about to be pressed already listed by addHeld, before their requests:
  // the held record is brought up to date there.
  void recordWith(std::function<void()> record) { record_ = std::move(record); }

  // Presses or releases modifier keys so that exactly `flags` are held (fn has no X11 key).
  void hold(std::uint64_t flags);

  // Releases every modifier key this object pressed, and lets go of the ones it borrowed.
  void releaseAll() { hold(0); }

  // The mask currently held by this object.
  std::uint64_t held() const { return held_; }

  // Adds the keycodes of the modifiers held now to `keycodes`.
  void addHeld(std::vector<unsigned> &keycodes) const {
    for (const Modifier &m : modifiers_)
      if ((held_ & m.flag) != 0 && m.keycode != 0)
        keycodes.push_back(m.keycode);
  }

private:
  struct Modifier {
    std::uint64_t flag;
    unsigned keycode; // 0 when the keymap has no such key
  };
  Connection &connection_;
  std::array<Modifier, 4> modifiers_;
  std::uint64_t held_ = 0;     // pressed by this object
  std::uint64_t borrowed_ = 0; // wanted, and found already down: another client's to release
  std::function<void()> record_;
};

} // namespace quillmar::platform::x11

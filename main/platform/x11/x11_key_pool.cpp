// Choosing spare keycodes for characters missing from the keymap.
#include "main/platform/x11/x11_key_pool.h"

#include <algorithm>

namespace quillmar::platform::x11 {

void KeyPool::reset(std::vector<Slot> slots) {
  for (Slot &s : slots)
    if (const Slot *old = find(s.keycode))
      s.lastUsed = std::max(s.lastUsed, old->lastUsed);
  slots_ = std::move(slots);
}

std::optional<KeyPool::Choice> KeyPool::choose(std::uint32_t keysym, Clock::time_point now) const {
  if (slots_.empty())
    return std::nullopt;
  for (const Slot &s : slots_)
    if (s.keysym == keysym && keysym != 0)
      return Choice{s.keycode, false, now};
  const Slot *oldest = &slots_.front();
  for (const Slot &s : slots_) {
    if (s.keysym == 0)
      return Choice{s.keycode, true, now};
    if (s.lastUsed < oldest->lastUsed)
      oldest = &s;
  }
  // "More than 100 ms old": one tick past the limit.
  const Clock::time_point ready = oldest->lastUsed + kReuseAfter + Clock::duration(1);
  return Choice{oldest->keycode, true, std::max(now, ready)};
}

void KeyPool::used(unsigned keycode, std::uint32_t keysym, Clock::time_point when) {
  for (Slot &s : slots_)
    if (s.keycode == keycode) {
      s.keysym = keysym;
      s.lastUsed = std::max(s.lastUsed, when);
    }
}

const KeyPool::Slot *KeyPool::find(unsigned keycode) const {
  for (const Slot &s : slots_)
    if (s.keycode == keycode)
      return &s;
  return nullptr;
}

} // namespace quillmar::platform::x11

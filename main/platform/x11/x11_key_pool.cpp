// Choosing spare keycodes for characters missing from the keymap.
#include "main/platform/x11/x11_key_pool.h"

#include <algorithm>

namespace quillmar::platform::x11 {

void KeyPool::reset(std::vector<Slot> slots) {
  for (Slot &s : slots)
    if (const Slot *old = find(s.keycode, s.level))
      s.lastUsed = std::max(s.lastUsed, old->lastUsed);
  std::stable_sort(slots.begin(), slots.end(), [](const Slot &a, const Slot &b) { return a.level < b.level; });
  slots_ = std::move(slots);
}

std::optional<KeyPool::Choice> KeyPool::choose(std::uint32_t keysym, Clock::time_point now) const {
  if (slots_.empty())
    return std::nullopt;
  for (const Slot &s : slots_)
    if (s.keysym == keysym && keysym != 0)
      return Choice{s.keycode, s.level, false, now};
  const Slot *oldest = &slots_.front();
  for (const Slot &s : slots_) {
    if (s.keysym == 0)
      return Choice{s.keycode, s.level, true, now};
    if (s.lastUsed < oldest->lastUsed)
      oldest = &s;
  }
  // "More than kReuseAfter old": one tick past the limit.
  const Clock::time_point ready = oldest->lastUsed + kReuseAfter + Clock::duration(1);
  return Choice{oldest->keycode, oldest->level, true, std::max(now, ready)};
}

void KeyPool::used(unsigned keycode, unsigned level, std::uint32_t keysym, Clock::time_point when) {
  for (Slot &s : slots_)
    if (s.keycode == keycode && s.level == level) {
      s.keysym = keysym;
      s.lastUsed = std::max(s.lastUsed, when);
    }
}

const KeyPool::Slot *KeyPool::find(unsigned keycode, unsigned level) const {
  for (const Slot &s : slots_)
    if (s.keycode == keycode && s.level == level)
      return &s;
  return nullptr;
}

bool KeyPool::holds(unsigned keycode) const {
  return std::any_of(slots_.begin(), slots_.end(), [&](const Slot &s) { return s.keycode == keycode; });
}

std::vector<std::uint32_t> KeyPool::keysyms(unsigned keycode, unsigned levels) const {
  std::vector<std::uint32_t> out(levels, 0);
  for (const Slot &s : slots_)
    if (s.keycode == keycode && s.level < levels)
      out[s.level] = s.keysym;
  return out;
}

} // namespace quillmar::platform::x11

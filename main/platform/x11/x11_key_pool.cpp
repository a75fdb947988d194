// Choosing spare keycodes for characters missing from the keymap.
#include "main/platform/x11/x11_key_pool.h"

#include <algorithm>

namespace quillmar::platform::x11 {

void KeyPool::reset(std::vector<Slot> slots) {
  for (Slot &s : slots)
    if (const Slot *old = find(s.keycode, s.level)) {
      s.lastUsed = std::max(s.lastUsed, old->lastUsed);
      s.fence = std::max(s.fence, old->fence);
    }
  std::stable_sort(slots.begin(), slots.end(), [](const Slot &a, const Slot &b) { return a.level < b.level; });
  slots_ = std::move(slots);
  beginStretch();
}

void KeyPool::beginStretch() {
  reserved_.assign(slots_.size(), false);
  bindings_.clear();
}

std::optional<std::size_t> KeyPool::reserve(std::uint32_t keysym, bool upperLevelOnly) {
  const auto fits = [&](std::size_t i) { return !upperLevelOnly || (slots_[i].level & 1) != 0; };
  for (const Binding &b : bindings_)
    if (b.keysym == keysym && fits(b.slot))
      return b.slot;
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].keysym == keysym && keysym != 0 && fits(i) &&
        std::none_of(bindings_.begin(), bindings_.end(), [&](const Binding &b) { return b.slot == i; })) {
      reserved_[i] = true;
      return i;
    }
  std::optional<std::size_t> choice;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (reserved_[i] || !fits(i))
      continue;
    if (slots_[i].keysym == 0) {
      choice = i;
      break;
    }
    if (!choice || slots_[i].lastUsed < slots_[*choice].lastUsed)
      choice = i;
  }
  if (!choice)
    return std::nullopt;
  reserved_[*choice] = true;
  bindings_.push_back({*choice, keysym});
  return choice;
}

KeyPool::Wait KeyPool::waitBeforeBinding() const {
  Wait wait;
  for (const Binding &b : bindings_) {
    const Slot &s = slots_[b.slot];
    if (s.keysym == 0 || s.lastUsed == Clock::time_point{})
      continue;
    // "More than kReuseAfter old": one tick past the limit.
    const Clock::time_point old = s.lastUsed + kReuseAfter + Clock::duration(1);
    if (s.fence != 0) {
      wait.fence = std::max(wait.fence, s.fence);
      wait.fencedNotBefore = std::max(wait.fencedNotBefore, old);
    } else {
      wait.notBefore = std::max(wait.notBefore, old);
    }
  }
  return wait;
}

void KeyPool::bound() {
  for (const Binding &b : bindings_) {
    slots_[b.slot].keysym = b.keysym;
    slots_[b.slot].fence = 0;
  }
  bindings_.clear();
}

void KeyPool::used(std::size_t index, Clock::time_point when, std::uint32_t fence) {
  Slot &s = slots_[index];
  s.lastUsed = std::max(s.lastUsed, when);
  s.fence = fence;
}

std::optional<std::size_t> KeyPool::indexOf(unsigned keycode, unsigned level) const {
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].keycode == keycode && slots_[i].level == level)
      return i;
  return std::nullopt;
}

void KeyPool::forgetFencesAbove(std::uint32_t answered) {
  for (Slot &s : slots_)
    if (s.fence > answered)
      s.fence = 0;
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

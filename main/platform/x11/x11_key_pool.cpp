// Choosing spare keycodes for characters missing from the keymap.
#include "main/platform/x11/x11_key_pool.h"

#include <algorithm>

namespace quillmar::platform::x11 {

// Lends keycode levels to keysyms and tells when a level may be rebound without disturbing a press
// that may still be unread. Within a stretch, the reserve calls pick levels and queue bindings,
// waitBeforeBinding() says what to wait for, bound() takes the queue over into the slots, and
// used() notes each press. Reservations and bindings are indices into slots_, so replacing the
// slots starts a new stretch.
void KeyPool::reset(std::vector<Slot> slots) {
  // find() still searches the old slots here. Without the carried time and fence, a level pressed
  // a moment ago would look free to rebind.
  for (Slot &s : slots)
    if (const Slot *old = find(s.keycode, s.level)) {
      s.lastUsed = std::max(s.lastUsed, old->lastUsed);
      s.fence = std::max(s.fence, old->fence);
    }
  // The search for a free level takes the first it meets, so this order makes it the lowest; equal
  // levels keep the caller's order.
  std::stable_sort(slots.begin(), slots.end(), [](const Slot &a, const Slot &b) { return a.level < b.level; });
  slots_ = std::move(slots);
  beginStretch();
}

void KeyPool::beginStretch() {
  // Only the reservations and the queue go; the slots keep their keysyms and press times, so the
  // next stretch can use them again.
  reserved_.assign(slots_.size(), false);
  bindings_.clear();
}

bool KeyPool::fits(std::size_t index, bool upperLevelOnly) const {
  // Odd levels count as upper: 1 and 3 pass, 0 and 2 do not.
  return !upperLevelOnly || (slots_[index].level & 1) != 0;
}

bool KeyPool::inBindings(std::size_t index) const {
  return std::any_of(bindings_.begin(), bindings_.end(), [&](const Binding &b) { return b.slot == index; });
}

// A level whose last press the focused client has surely read: rebinding it waits for nothing.
bool KeyPool::bindable(const Slot &slot, const Outlook &outlook) const {
  if (slot.keysym == 0 || slot.lastUsed == Clock::time_point{})
    return true;
  // A fence decides alone, whatever the age: fence 7 waits while 6 is answered and is ready at 7.
  if (slot.fence != 0)
    return slot.fence <= outlook.answered;
  return outlook.now - slot.lastUsed > kReuseAfter;
}

std::optional<std::size_t> KeyPool::alreadyBound(std::uint32_t keysym, bool upperLevelOnly) {
  for (const Binding &b : bindings_)
    if (b.keysym == keysym && fits(b.slot, upperLevelOnly))
      return b.slot;
  // A slot with a queued binding is about to lose its present keysym, so it does not count.
  // Reserving the match keeps a later choice in this stretch from overwriting it.
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].keysym == keysym && keysym != 0 && fits(i, upperLevelOnly) && !inBindings(i)) {
      reserved_[i] = true;
      return i;
    }
  return std::nullopt;
}

std::optional<std::size_t> KeyPool::reserve(std::uint32_t keysym, bool upperLevelOnly, const Outlook *outlook) {
  if (const auto bound = alreadyBound(keysym, upperLevelOnly))
    return bound;
  // Free levels first (lowest level first); then, with an outlook, the bindable level whose
  // keysym comes back last; then the least recently used.
  std::optional<std::size_t> choice;
  std::size_t choiceNext = 0;
  bool choiceBindable = false;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (reserved_[i] || !fits(i, upperLevelOnly))
      continue;
    const Slot &s = slots_[i];
    if (s.keysym == 0) {
      choice = i;
      break;
    }
    // Without an outlook no level is ready and each next use is kNever, so the oldest press
    // decides. With one, a ready level beats one that is not, and of two ready levels with next
    // uses 12 and 40, the second is taken.
    const bool ready = outlook != nullptr && bindable(s, *outlook);
    const std::size_t next = ready && outlook->nextUse ? outlook->nextUse(s.keysym) : kNever;
    bool better = !choice;
    if (!better && ready != choiceBindable)
      better = ready;
    else if (!better && next != choiceNext)
      better = next > choiceNext;
    else if (!better)
      better = s.lastUsed < slots_[*choice].lastUsed;
    if (better) {
      choice = i;
      choiceNext = next;
      choiceBindable = ready;
    }
  }
  if (!choice)
    return std::nullopt;
  reserved_[*choice] = true;
  bindings_.push_back({*choice, keysym});
  return choice;
}

// Unlike reserve(), gives up rather than take a level that would need a wait or whose keysym is
// needed by `position`. At position 10, a keysym next used at 8 stays, while one next used at 15
// may go.
bool KeyPool::reserveAhead(std::uint32_t keysym, bool upperLevelOnly, std::size_t position, const Outlook &outlook) {
  if (alreadyBound(keysym, upperLevelOnly))
    return true;
  std::optional<std::size_t> choice;
  std::size_t choiceNext = 0;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (reserved_[i] || !fits(i, upperLevelOnly))
      continue;
    const Slot &s = slots_[i];
    if (s.keysym == 0) {
      choice = i;
      break;
    }
    if (!bindable(s, outlook))
      continue;
    const std::size_t next = outlook.nextUse ? outlook.nextUse(s.keysym) : kNever;
    if (next > position && (!choice || next > choiceNext)) {
      choice = i;
      choiceNext = next;
    }
  }
  if (!choice)
    return false;
  reserved_[*choice] = true;
  bindings_.push_back({*choice, keysym});
  return true;
}

KeyPool::Wait KeyPool::waitBeforeBinding() const {
  Wait wait;
  for (const Binding &b : bindings_) {
    const Slot &s = slots_[b.slot];
    if (s.keysym == 0 || s.lastUsed == Clock::time_point{})
      continue;
    // "More than kReuseAfter old": one tick past the limit.
    const Clock::time_point old = s.lastUsed + kReuseAfter + Clock::duration(1);
    // One wait must cover the whole queue, so the largest values win: fences 4 and 6 give 6.
    // Fenced levels keep their age limit apart from the unfenced ones.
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
    // The fence belonged to a press of the old keysym. The reservation stays, so the level keeps
    // its new keysym for the rest of the stretch.
    slots_[b.slot].fence = 0;
  }
  bindings_.clear();
}

void KeyPool::used(std::size_t index, Clock::time_point when, std::uint32_t fence) {
  Slot &s = slots_[index];
  // The time never moves back, but the fence is replaced even by 0, which leaves the level to the
  // age rule.
  s.lastUsed = std::max(s.lastUsed, when);
  s.fence = fence;
}

void KeyPool::usedByAnother(Clock::time_point when, std::uint32_t fence) {
  for (Slot &s : slots_)
    if (s.keysym != 0) {
      s.lastUsed = std::max(s.lastUsed, when);
      s.fence = fence;
    }
}

std::optional<std::size_t> KeyPool::indexOf(unsigned keycode, unsigned level) const {
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].keycode == keycode && slots_[i].level == level)
      return i;
  return std::nullopt;
}

void KeyPool::forgetFencesAbove(std::uint32_t answered) {
  // With 5 answered, fence 7 is cleared and its level falls back to the age rule, while fence 5
  // stays.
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
  // Levels outside the pool stay 0: with only level 1 pooled and four levels asked for, just the
  // second entry can be set.
  std::vector<std::uint32_t> out(levels, 0);
  for (const Slot &s : slots_)
    if (s.keycode == keycode && s.level < levels)
      out[s.level] = s.keysym;
  return out;
}

} // namespace quillmar::platform::x11

// The spare keycodes: the keymap read again after someone else changed it (the keys sent since
// checked against the new one), the agents' claims on the root window, and the binding of a
// stretch's characters, and of the text's next ones where levels are left, to spare levels.
#include <algorithm>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include <X11/Xatom.h>

#include "main/platform/x11/x11_keyboard.h"
#include "main/platform/x11/x11_keyboard_parts.h"
#include "main/platform/x11/x11_keymap.h"

namespace quillmar::platform::x11 {

namespace {

// How many strokes past a stretch a keymap change looks for characters to bind ahead.
constexpr std::size_t kLookAhead = 4096;

} // namespace

// The outlook for choosing levels while the stroke at `position` of the whole text is planned.
KeyPool::Outlook X11Keyboard::outlook(std::size_t position) const {
  KeyPool::Outlook out;
  out.answered = pingWindow_ != 0 ? pingsAnswered_ : 0;
  out.now = KeyPool::Clock::now();
  if (!ahead_.empty())
    out.nextUse = [this, position](std::uint32_t keysym) {
      const auto found = uses_.find(keysym);
      if (found == uses_.end())
        return KeyPool::kNever;
      const auto next = std::lower_bound(found->second.begin(), found->second.end(), position);
      return next == found->second.end() ? KeyPool::kNever : *next;
    };
  return out;
}

// Adds to the stretch's bindings the characters that the text needs after `position` (the
// first stroke past the stretch) and the keymap lacks, while levels are left that cost no
// more wait than `wait` (what the stretch's own bindings wait for) and are not needed sooner:
// the next stretches then find them bound.
void X11Keyboard::bindAhead(std::size_t position, const KeyPool::Wait &wait) {
  if (ahead_.empty())
    return;
  KeyPool::Outlook look = outlook(position);
  look.answered = std::max(look.answered, wait.fence);
  look.now = std::max(look.now, wait.notBefore);
  // Far enough for any pool of levels: a text rarely needs more than a few hundred of them.
  const std::size_t end = std::min(ahead_.size(), position + kLookAhead);
  for (std::size_t p = position; p < end; ++p) {
    const std::uint32_t keysym = ahead_[p].keysym;
    if (keymap_->find(keysym) || (ahead_[p].character != 0 && keymap_->find(0x1000000 | ahead_[p].character)))
      continue;
    if (!pool_.reserveAhead(keysym, isUpperCase(keysym) && keymap_->spareLevels() > 1, p, look))
      return;
  }
}

// Reads the events that arrived; reads the keymap again when someone else changed it.
bool X11Keyboard::readKeymapChanges() {
  Display *d = connection_.display();
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    readEvent(event);
  }
  // Every event of a request up to the last one the server reported on has been read.
  const unsigned long handled = LastKnownRequestProcessed(d);
  std::erase_if(ownChanges_, [&](unsigned long serial) { return serial < handled; });
  if (stale_)
    readKeymap();
  // A client may read a press with a keymap fetched up to kReuseAfter later.
  const KeyPool::Clock::time_point old = KeyPool::Clock::now() - KeyPool::kReuseAfter;
  if (changedAt_ == 0)
    std::erase_if(sent_, [&](const SentStroke &s) { return s.serial <= handled && s.sent < old; });
  return keymap_ != nullptr;
}

void X11Keyboard::readEvent(XEvent &event) {
  const unsigned long serial = event.xany.serial;
  if (event.type == MappingNotify) {
    if (!ownChanges_.contains(serial))
      noteChange(serial);
    return;
  }
  if (event.type == ClientMessage) {
    const XClientMessageEvent &m = event.xclient;
    // A client's answer to a ping comes back to the root window.
    if (m.message_type == protocolsAtom_ && m.format == 32 && static_cast<unsigned long>(m.data.l[0]) == pingAtom_ &&
        static_cast<unsigned long>(m.data.l[2]) == pingWindow_ && pingWindow_ != 0)
      pingsAnswered_ = std::max(pingsAnswered_, static_cast<std::uint32_t>(m.data.l[1]));
    return;
  }
  if (xkbEventBase_ < 0 || event.type != xkbEventBase_)
    return;
  const auto *xkb = reinterpret_cast<const XkbEvent *>(&event);
  if (xkb->any.xkb_type == XkbNewKeyboardNotify || (xkb->any.xkb_type == XkbMapNotify && !ownChanges_.contains(serial)))
    noteChange(serial);
}

void X11Keyboard::noteChange(unsigned long serial) {
  stale_ = true;
  if (changedAt_ == 0 || serial < changedAt_)
    changedAt_ = serial;
}

// Reads the keymap and finds the spare keycodes in it: keycodes that carry nothing, and those
// that an agent bound and that still hold exactly what it recorded. Keys that were sent after
// the change that made this reading necessary are checked against it.
void X11Keyboard::readKeymap() {
  Display *d = connection_.display();
  stale_ = false;
  ++keymapReads_;
  std::optional<Keymap> keymap = Keymap::read(d);
  keymap_ = keymap ? std::make_unique<Keymap>(std::move(*keymap)) : nullptr;
  if (!keymap_) {
    pool_.reset({});
    return;
  }
  const unsigned levels = keymap_->spareLevels();
  const std::map<unsigned, std::vector<std::uint32_t>> claims = readClaims();
  std::vector<KeyPool::Slot> slots;
  std::set<unsigned> excluded = heldByOthers_;
  for (unsigned keycode = keymap_->minKeycode(); keycode <= keymap_->maxKeycode(); ++keycode) {
    std::vector<std::uint32_t> bound(levels, 0);
    if (!keymap_->isEmpty(keycode)) {
      const auto claim = claims.find(keycode);
      if (claim == claims.end())
        continue;
      const std::vector<std::uint32_t> &recorded = claim->second;
      if (std::any_of(recorded.begin() + levels, recorded.end(), [](std::uint32_t sym) { return sym != 0; }))
        continue;
      bound.assign(recorded.begin(), recorded.begin() + levels);
      if (!keymap_->holdsSpareBinding(keycode, bound))
        continue;
    }
    excluded.insert(keycode);
    if (heldByOthers_.contains(keycode))
      continue;
    for (unsigned level = 0; level < levels; ++level)
      slots.push_back({keycode, level, bound[level], {}, 0});
  }
  pool_.reset(std::move(slots));
  XkbStateRec state;
  const unsigned group = XkbGetState(d, XkbUseCoreKbd, &state) == Success ? state.group : 0;
  keymap_->index(group, excluded);
  // Presses the server handled after the change, and the recent ones before it that a client
  // may read with the keymap it fetches after the change, must mean the same in the new one.
  if (changedAt_ != 0) {
    const KeyPool::Clock::time_point recent = KeyPool::Clock::now() - KeyPool::kReuseAfter;
    for (const SentStroke &s : sent_)
      if ((s.serial > changedAt_ || s.sent >= recent) && keymap_->keysymAt(s.keycode, s.modifiers) != s.keysym)
        failed_ = true;
    changedAt_ = 0;
  }
}

// The claims on the root window; a property of any other shape claims nothing.
std::map<unsigned, std::vector<std::uint32_t>> X11Keyboard::readClaims() {
  Display *d = connection_.display();
  std::map<unsigned, std::vector<std::uint32_t>> out;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char *data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), claimedAtom_, 0, kMaxClaims * kClaimFields, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr && type == XA_CARDINAL && format == 32 && count % kClaimFields == 0) {
    const auto *values = reinterpret_cast<const unsigned long *>(data);
    for (unsigned long i = 0; i < count; i += kClaimFields) {
      std::vector<std::uint32_t> keysyms;
      for (std::size_t level = 1; level < kClaimFields; ++level)
        keysyms.push_back(static_cast<std::uint32_t>(values[i + level]));
      out[static_cast<unsigned>(values[i])] = std::move(keysyms);
    }
  }
  if (data != nullptr)
    XFree(data);
  return out;
}

// Records every spare keycode this keyboard has bound, with what it holds.
void X11Keyboard::writeClaims() {
  std::vector<unsigned long> values;
  std::set<unsigned> keycodes;
  for (const KeyPool::Slot &slot : pool_.all())
    if (slot.keysym != 0)
      keycodes.insert(slot.keycode);
  for (const unsigned keycode : keycodes) {
    values.push_back(keycode);
    for (const std::uint32_t keysym : pool_.keysyms(keycode, kClaimFields - 1))
      values.push_back(keysym);
  }
  Display *d = connection_.display();
  XChangeProperty(d, DefaultRootWindow(d), claimedAtom_, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(values.data()), static_cast<int>(values.size()));
}

// Binds the pool's pending bindings once the presses of their levels are surely read (the ping
// fence answered, or old enough), unless the keymap changed meanwhile.
X11Keyboard::Bound X11Keyboard::bindStretch() {
  Display *d = connection_.display();
  const KeyPool::Wait wait = pool_.waitBeforeBinding();
  KeyPool::Clock::time_point notBefore = wait.notBefore;
  if (wait.fence != 0) {
    waitForPong(wait.fence);
    if (pingsAnswered_ < wait.fence)
      notBefore = std::max(notBefore, wait.fencedNotBefore);
  }
  if (notBefore > KeyPool::Clock::now()) {
    XFlush(d);
    std::this_thread::sleep_until(notBefore);
  }
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    readEvent(event);
  }
  if (stale_)
    return Bound::Replan; // the keymap changed while waiting: plan again
  std::map<unsigned, std::vector<std::uint32_t>> keysyms;
  for (const KeyPool::Binding &b : pool_.bindings()) {
    const KeyPool::Slot &s = pool_.slot(b.slot);
    auto [at, added] = keysyms.try_emplace(s.keycode, pool_.keysyms(s.keycode, keymap_->spareLevels()));
    at->second[s.level] = b.keysym;
  }
  std::vector<Keymap::SpareBinding> bindings;
  for (auto &[keycode, syms] : keysyms)
    bindings.push_back({keycode, std::move(syms)});
  const unsigned long serial = NextRequest(d);
  if (!keymap_->bindSpares(d, bindings)) {
    failed_ = true;
    stale_ = true;
    return Bound::Failed;
  }
  ownChanges_.insert(serial);
  pool_.bound();
  writeClaims();
  return Bound::Done;
}

} // namespace quillmar::platform::x11

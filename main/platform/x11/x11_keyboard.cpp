// Key events and typed text through XTest and the XKB keymap: the keyboard's calls, the text
// typed stretch by stretch and the level keys held for it. The spare keycodes and their
// bindings are x11_keyboard_spares.cpp, the ping fences x11_keyboard_pings.cpp.
#include "main/platform/x11/x11_keyboard.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include "main/platform/x11/x11_held_record.h"
#include "main/platform/x11/x11_keyboard_parts.h"
#include "main/platform/x11/x11_keymap.h"

namespace quillmar::platform::x11 {

struct X11Keyboard::Target {
  unsigned keycode = 0;
  unsigned modifiers = 0;
  std::uint32_t keysym = 0;
  std::optional<std::size_t> slot; // a spare level
};

X11Keyboard::X11Keyboard(Connection &connection) : connection_(connection) {
  Display *d = connection_.display();
  Connection::Lock lock(connection_);
  int opcode = 0, eventBase = 0, errorBase = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (XkbQueryExtension(d, &opcode, &eventBase, &errorBase, &major, &minor)) {
    xkbEventBase_ = eventBase;
    const unsigned events = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(d, XkbUseCoreKbd, events, events);
  }
  claimedAtom_ = XInternAtom(d, kClaimedProperty, False);
  protocolsAtom_ = XInternAtom(d, "WM_PROTOCOLS", False);
  pingAtom_ = XInternAtom(d, "_NET_WM_PING", False);
  wmStateAtom_ = XInternAtom(d, "WM_STATE", False);
}

X11Keyboard::~X11Keyboard() = default;

std::optional<unsigned> X11Keyboard::keyFor(std::uint16_t virtualKey) {
  Connection::Lock lock(connection_);
  if (!readKeymapChanges())
    return std::nullopt;
  const unsigned keycode = keymap_->keycodeForVirtualKey(virtualKey);
  return keycode != 0 ? std::optional<unsigned>(keycode) : std::nullopt;
}

bool X11Keyboard::canType(std::span<const Keystroke> strokes) {
  Connection::Lock lock(connection_);
  // Taken before the keymap is read, so that the reading holds what the agent that typed last
  // bound. Without the turn nothing is sent: another agent's text is still being typed.
  if (turns_ != nullptr && !turnTaken_) {
    const HeldRecord::Turn turn = turns_->takeTypingTurn(std::chrono::steady_clock::now() + kTurnWait);
    if (turn == HeldRecord::Turn::Busy)
      return false;
    turnTaken_ = true;
    turnFromAnother_ = turn == HeldRecord::Turn::TakenFromAnother;
  }
  if (!readKeymapChanges())
    return false;
  // Keys already sent were read with another keymap: the text is no longer what was asked.
  if (failed_)
    return false;
  // A modifier key that another client holds changes what every key types; releasing it would
  // take it from that client, and pressing it again afterwards could leave it stuck.
  if (!typing_ && heldModifierKey())
    return false;
  if (!pool_.all().empty())
    return true;
  // Without a single spare keycode, a character missing from the keymap cannot be typed: the
  // chunk is refused rather than typed with holes.
  return std::all_of(strokes.begin(), strokes.end(), [&](const Keystroke &stroke) {
    return keymap_->find(stroke.keysym) || (stroke.character != 0 && keymap_->find(0x1000000 | stroke.character));
  });
}

void X11Keyboard::type(std::span<const Keystroke> strokes) {
  Connection::Lock lock(connection_);
  if (!readKeymapChanges())
    return;
  if (!typing_)
    beginText();
  typeChunk(strokes);
}

void X11Keyboard::press(unsigned keycode, bool down) {
  Connection::Lock lock(connection_);
  if (connection_.lost())
    return;
  if (down)
    pressed_.insert(keycode);
  else
    pressed_.erase(keycode);
  key(keycode, down);
}

void X11Keyboard::addHeld(HeldInput &held) const {
  if (keymap_ && levels_.shift && keymap_->shift().keycode != 0)
    held.keys.push_back(keymap_->shift().keycode);
  if (keymap_ && levels_.levelThree && keymap_->levelThree().keycode != 0)
    held.keys.push_back(keymap_->levelThree().keycode);
  held.unlockedMods |= unlocked_;
}

void X11Keyboard::finish() {
  Display *d = connection_.display();
  Connection::Lock lock(connection_);
  pressed_.clear();
  holdLevel({}, levels_);
  if (typing_) {
    if (unlocked_ != 0)
      XkbLockModifiers(d, XkbUseCoreKbd, unlocked_, unlocked_);
    if (unlatched_ != 0)
      XkbLatchModifiers(d, XkbUseCoreKbd, unlatched_, unlatched_);
    if (pingWindow_ != 0)
      XSelectInput(d, DefaultRootWindow(d), NoEventMask);
  }
  // pingWindow_ stays: a later text into the same window still waits for its answers.
  // The turn goes back after the text's last events, on the same connection.
  if (turnTaken_)
    turns_->endTypingTurn();
  turnTaken_ = turnFromAnother_ = false;
  unlocked_ = unlatched_ = 0;
  typing_ = false;
  failed_ = false;
  heldByOthers_.clear();
  sent_.clear();
  ahead_.clear();
  uses_.clear();
  position_ = 0;
}

void X11Keyboard::expectText(std::span<const Keystroke> strokes) {
  ahead_.assign(strokes.begin(), strokes.end());
  uses_.clear();
  position_ = 0;
  for (std::size_t i = 0; i < ahead_.size(); ++i)
    uses_[ahead_[i].keysym].push_back(i);
}

void X11Keyboard::key(unsigned keycode, bool down) {
  XTestFakeKeyEvent(connection_.display(), keycode, down ? True : False, CurrentTime);
}

// Whether another client holds a modifier key down; notes the other keys it holds, which
// typing then leaves alone (their characters go to spare keycodes).
bool X11Keyboard::heldModifierKey() {
  char keys[32];
  XQueryKeymap(connection_.display(), keys);
  std::set<unsigned> held;
  for (unsigned keycode = 0; keycode < 256; ++keycode)
    if (((keys[keycode / 8] >> (keycode % 8)) & 1) != 0 && !pressed_.contains(keycode))
      held.insert(keycode);
  if (std::any_of(held.begin(), held.end(), [&](unsigned keycode) { return keymap_->isModifierKey(keycode); }))
    return true;
  if (held != heldByOthers_) {
    heldByOthers_ = std::move(held);
    stale_ = true;
  }
  return false;
}

// Typing starts from no modifier at all: locked and latched modifiers are cleared (Caps Lock,
// Shift Lock, Num Lock and any other) and set again by release.
void X11Keyboard::beginText() {
  Display *d = connection_.display();
  typing_ = true;
  XkbStateRec state;
  if (XkbGetState(d, XkbUseCoreKbd, &state) == Success) {
    unlocked_ = state.locked_mods;
    unlatched_ = state.latched_mods;
    // Recorded first: a later agent locks them again if this one is killed while typing.
    if (unlocked_ != 0)
      recordAhead();
    if (unlocked_ != 0)
      XkbLockModifiers(d, XkbUseCoreKbd, unlocked_, 0);
    if (unlatched_ != 0)
      XkbLatchModifiers(d, XkbUseCoreKbd, unlatched_, 0);
  }
  if (stale_)
    readKeymap();
  else if (keymap_) {
    std::set<unsigned> excluded = heldByOthers_;
    for (const KeyPool::Slot &slot : pool_.all())
      excluded.insert(slot.keycode);
    keymap_->index(XkbGetState(d, XkbUseCoreKbd, &state) == Success ? state.group : 0, excluded);
  }
  pingFocusedClient();
}

// Types a chunk stretch by stretch: plans the strokes the pool has levels for, binds the levels
// that need it (after the waits their last presses ask for), taps the stretch, and fences the
// spare levels pressed with one ping at the end.
void X11Keyboard::typeChunk(std::span<const Keystroke> strokes) {
  const std::size_t base = followAhead(strokes);
  std::vector<std::pair<unsigned, unsigned>> pressed; // spare keycode and level
  std::size_t i = 0;
  bool drained = false; // the focused client answered every ping sent before this stretch
  while (i < strokes.size()) {
    if (!readKeymapChanges())
      return;
    const std::vector<Target> targets = planStretch(strokes.subspan(i), base + i);
    if (targets.empty()) {
      // Not a single spare level for this character.
      failed_ = true;
      ++i;
      continue;
    }
    // A keymap change is due. With a client that answers pings, it first waits until the client
    // has read every press pinged so far (a short wait for a client that keeps up; one that is
    // behind must read them anyway): then every level is free to be bound again, and the
    // change binds as much of the rest of the text as the levels hold. Without that wait, the
    // levels of the last stretches would still be unread, and each change would bind little
    // more than one stretch.
    const bool binds = !pool_.bindings().empty();
    if (binds && !drained && !ahead_.empty() && pingWindow_ != 0 && pingsAnswered_ < pingsSent_) {
      drained = true;
      waitForPong(pingsSent_);
      continue; // planned again, with every pinged level free
    }
    drained = false;
    if (binds) {
      // It also binds what the following stretches need, where it can.
      if (i + targets.size() == strokes.size())
        bindAhead(base + strokes.size(), pool_.waitBeforeBinding());
      const Bound bound = bindStretch();
      if (bound == Bound::Replan)
        continue;
      if (bound == Bound::Failed) {
        i += targets.size();
        continue;
      }
    }
    const std::optional<std::size_t> typed = typeStretch(targets, pressed);
    if (!typed)
      return;
    i += *typed;
  }
  fencePresses(pressed);
}

// Where the chunk starts in the text given ahead. The chunk must be its next part; if not, the
// rest is typed without it.
std::size_t X11Keyboard::followAhead(std::span<const Keystroke> strokes) {
  const std::size_t base = position_;
  if (!ahead_.empty() && (base + strokes.size() > ahead_.size() ||
                          !std::equal(strokes.begin(), strokes.end(), ahead_.begin() + static_cast<long>(base)))) {
    ahead_.clear();
    uses_.clear();
  }
  position_ += strokes.size();
  return base;
}

// The stretch: the strokes from the start of `strokes` (at `position` of the text) for which the
// keymap has a key or the pool a level, all at once.
std::vector<X11Keyboard::Target> X11Keyboard::planStretch(std::span<const Keystroke> strokes, std::size_t position) {
  pool_.beginStretch();
  const KeyPool::Outlook look = outlook(position);
  std::vector<Target> targets;
  for (const Keystroke &stroke : strokes) {
    std::optional<KeyLocation> location = keymap_->find(stroke.keysym);
    if (!location && stroke.character != 0)
      location = keymap_->find(0x1000000 | stroke.character);
    if (stroke.keysym == 0 || location) {
      targets.push_back({location ? location->keycode : 0, location ? location->modifiers : 0, stroke.keysym, {}});
      continue;
    }
    std::optional<std::size_t> slot =
        pool_.reserve(stroke.keysym, isUpperCase(stroke.keysym) && keymap_->spareLevels() > 1, &look);
    if (!slot)
      break;
    const KeyPool::Slot &s = pool_.slot(*slot);
    targets.push_back({s.keycode, keymap_->spareModifiers(s.level), stroke.keysym, slot});
  }
  return targets;
}

// Taps the stretch's strokes, adding each spare level pressed to `pressed`; how many strokes it
// went through before a keymap change from someone else stopped it, or nothing when the keymap
// can no longer be read.
std::optional<std::size_t> X11Keyboard::typeStretch(const std::vector<Target> &targets,
                                                    std::vector<std::pair<unsigned, unsigned>> &pressed) {
  Display *d = connection_.display();
  std::size_t typed = 0;
  // A member, so that the record lists the level keys while they are down.
  HeldLevel &down = levels_;
  for (const Target &target : targets) {
    // A keymap change from someone else: the rest is resolved again.
    if (XPending(d) > 0) {
      holdLevel({}, down);
      const unsigned reads = keymapReads_;
      if (!readKeymapChanges())
        return std::nullopt;
      if (keymapReads_ != reads)
        break;
    }
    if (target.keysym != 0) {
      tap(target.keycode, target.modifiers, target.keysym, down);
      if (target.slot) {
        const KeyPool::Slot &s = pool_.slot(*target.slot);
        pool_.used(*target.slot, KeyPool::Clock::now(), 0);
        pressed.emplace_back(s.keycode, s.level);
      }
    }
    ++typed;
  }
  holdLevel({}, down);
  return typed;
}

// Types one keystroke with exactly the modifier keys it needs down. Shift and level three stay
// down from one keystroke to the next that needs them too (`down` holds what is down), so that a
// run of characters on the same level costs two key events each, as a slow client reads them.
void X11Keyboard::tap(unsigned keycode, unsigned modifiers, std::uint32_t keysym, HeldLevel &down) {
  const KeyLocation shift = keymap_->shift();
  const KeyLocation levelThree = keymap_->levelThree();
  holdLevel({shift.keycode != 0 && (modifiers & shift.modifiers) != 0,
             levelThree.keycode != 0 && (modifiers & levelThree.modifiers) != 0},
            down);
  sent_.push_back({NextRequest(connection_.display()), KeyPool::Clock::now(), keycode, modifiers, keysym});
  key(keycode, true);
  key(keycode, false);
}

// Presses and releases Shift and the level three key so that exactly `want` is down.
void X11Keyboard::holdLevel(HeldLevel want, HeldLevel &down) {
  const unsigned shift = keymap_ ? keymap_->shift().keycode : 0;
  const unsigned levelThree = keymap_ ? keymap_->levelThree().keycode : 0;
  const HeldLevel was = std::exchange(down, want);
  if (was.levelThree && !want.levelThree && levelThree != 0)
    key(levelThree, false);
  if (was.shift && !want.shift && shift != 0)
    key(shift, false);
  const bool pressShift = want.shift && !was.shift && shift != 0;
  const bool pressLevelThree = want.levelThree && !was.levelThree && levelThree != 0;
  if (pressShift || pressLevelThree)
    recordAhead();
  if (pressShift)
    key(shift, true);
  if (pressLevelThree)
    key(levelThree, true);
}

} // namespace quillmar::platform::x11

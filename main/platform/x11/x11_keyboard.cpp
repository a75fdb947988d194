// Key events and typed text through XTest and the XKB keymap.
#include "main/platform/x11/x11_keyboard.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <poll.h>
#include <thread>
#include <utility>

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include "main/platform/x11/x11_held_record.h"
#include "main/platform/x11/x11_keymap.h"

namespace quillmar::platform::x11 {

namespace {

// Lists, on the root window, the spare keycodes that agents have bound, each with the keysyms
// it was bound to (five CARDINALs: the keycode, then one keysym per level), so that a later
// agent on the same server takes them back while they still hold exactly that.
constexpr const char *kClaimedProperty = "_QUILLMAR_SPARE_KEYCODES";
constexpr std::size_t kClaimFields = 5;
constexpr long kMaxClaims = 256;

// How long a rebinding waits for the focused client to answer a ping. A client that does not
// answer in time is not pinged again: its levels wait for their age instead.
// A client that is behind answers once it has read the keys of the last few stretches (about 80
// presses at most): a few seconds for one that spends 20 ms on each key event.
constexpr auto kPingWait = std::chrono::seconds(10);

// The root window's events that carry a client's answer to a ping.
constexpr long kPongMask = SubstructureNotifyMask | StructureNotifyMask;

// How many strokes past a stretch a keymap change looks for characters to bind ahead.
constexpr std::size_t kLookAhead = 4096;

// An upper-case letter with a lower-case form of its own. Alone on a level without Shift it
// would be read in lower case by a client that applies the core keymap's case rule (a key
// whose Shift level is empty gives the lower-case form without Shift).
bool isUpperCase(std::uint32_t keysym) {
  return xkb_keysym_to_lower(keysym) != keysym && xkb_keysym_to_upper(keysym) == keysym;
}

} // namespace

struct X11Keyboard::SentStroke {
  unsigned long serial = 0; // the request that pressed the key
  KeyPool::Clock::time_point sent{};
  unsigned keycode = 0;
  unsigned modifiers = 0;
  std::uint32_t keysym = 0;
};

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

void X11Keyboard::key(unsigned keycode, bool down) {
  XTestFakeKeyEvent(connection_.display(), keycode, down ? True : False, CurrentTime);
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
  const unsigned long target = pingTarget();
  if (target != pingWindow_)
    pool_.forgetFencesAbove(pingsAnswered_);
  pingWindow_ = target;
  // A client answers a ping by sending it back to the root window, for the clients that select
  // SubstructureNotify there (as the protocol asks, and GTK does) or StructureNotify (Qt 5).
  if (pingWindow_ != 0)
    XSelectInput(d, DefaultRootWindow(d), kPongMask);
  // The agent that typed before may have pressed any bound level just now: the client may read
  // those presses later, so a level is bound again only after the client answered a ping sent
  // now, or once the presses are old enough.
  if (turnFromAnother_) {
    turnFromAnother_ = false;
    if (pingWindow_ != 0)
      sendPing();
    pool_.usedByAnother(KeyPool::Clock::now(), pingWindow_ != 0 ? pingsSent_ : 0);
  }
}

// The top-level window of the input focus when it answers _NET_WM_PING, else 0.
unsigned long X11Keyboard::pingTarget() {
  Display *d = connection_.display();
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  const Window root = DefaultRootWindow(d);
  for (Window w = focus; w != None && w != PointerRoot && w != root;) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    const bool managed = XGetWindowProperty(d, w, wmStateAtom_, 0, 0, False, AnyPropertyType, &type, &format, &count,
                                            &after, &data) == Success &&
                         type != None;
    if (data != nullptr)
      XFree(data);
    if (managed) {
      Atom *protocols = nullptr;
      int n = 0;
      bool pings = false;
      if (XGetWMProtocols(d, w, &protocols, &n) != 0) {
        pings = std::find(protocols, protocols + n, pingAtom_) != protocols + n;
        XFree(protocols);
      }
      // A window that once left a ping unanswered gets the rule for clients that do not answer
      // at once, rather than a wait for each text.
      return pings && !silentWindows_.contains(w) ? w : 0;
    }
    Window parent = None, treeRoot = None;
    Window *children = nullptr;
    unsigned childCount = 0;
    if (XQueryTree(d, w, &treeRoot, &parent, &children, &childCount) == 0)
      return 0;
    if (children != nullptr)
      XFree(children);
    w = parent;
  }
  return 0;
}

void X11Keyboard::sendPing() {
  Display *d = connection_.display();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = pingWindow_;
  event.xclient.message_type = protocolsAtom_;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(pingAtom_);
  event.xclient.data.l[1] = static_cast<long>(++pingsSent_);
  event.xclient.data.l[2] = static_cast<long>(pingWindow_);
  XSendEvent(d, pingWindow_, False, NoEventMask, &event);
}

// Waits until the focused client has answered a ping sent after the presses of fence `fence`,
// at most kPingWait. A fresh ping is sent first, so that an answer lost in between (after the
// previous text, say) cannot hold the wait up.
void X11Keyboard::waitForPong(std::uint32_t fence) {
  Display *d = connection_.display();
  if (pingsAnswered_ >= fence || pingWindow_ == 0)
    return;
  sendPing();
  XFlush(d);
  const auto deadline = std::chrono::steady_clock::now() + kPingWait;
  while (pingsAnswered_ < fence) {
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      readEvent(event);
    }
    if (pingsAnswered_ >= fence)
      return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // No answer: this client is not fenced again.
      silentWindows_.insert(pingWindow_);
      pool_.forgetFencesAbove(pingsAnswered_);
      XSelectInput(d, DefaultRootWindow(d), NoEventMask);
      pingWindow_ = 0;
      return;
    }
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()));
  }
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

// One ping after the chunk fences every spare level it pressed.
void X11Keyboard::fencePresses(const std::vector<std::pair<unsigned, unsigned>> &pressed) {
  if (pressed.empty())
    return;
  XFlush(connection_.display());
  std::uint32_t fence = 0;
  if (pingWindow_ != 0) {
    sendPing();
    fence = pingsSent_;
  }
  const KeyPool::Clock::time_point sent = KeyPool::Clock::now();
  for (const auto &[keycode, level] : pressed)
    if (const std::optional<std::size_t> index = pool_.indexOf(keycode, level))
      pool_.used(*index, sent, fence);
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

// Key events and typed text through XTest and the XKB keymap.
#include "main/platform/x11/x11_keyboard.h"

#include <algorithm>
#include <thread>

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include "main/platform/x11/x11_keymap.h"

namespace quillmar::platform::x11 {

namespace {

// Lists, on the root window, the spare keycodes that agents have bound, so that a later agent
// on the same server takes them back instead of seeing them as keys of the keymap.
constexpr const char *kClaimedProperty = "_QUILLMAR_SPARE_KEYCODES";

// A mapping change that spans more keys than this is a new keymap, not one of our bindings.
constexpr unsigned kMaxOwnChange = 2;

// The keysym that types `stroke`; 0 for a character without one.
std::uint32_t keysymFor(const TextStroke &stroke) {
  switch (stroke.kind) {
  case TextStroke::Kind::Return:
    return XK_Return;
  case TextStroke::Kind::Tab:
    return XK_Tab;
  case TextStroke::Kind::BackSpace:
    return XK_BackSpace;
  case TextStroke::Kind::Escape:
    return XK_Escape;
  case TextStroke::Kind::Delete:
    return XK_Delete;
  case TextStroke::Kind::Character:
    return xkb_utf32_to_keysym(stroke.character);
  }
  return 0;
}

} // namespace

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
}

X11Keyboard::~X11Keyboard() = default;

bool X11Keyboard::create(const InputEvent &event) {
  Connection::Lock lock(connection_);
  if (!refresh())
    return false;
  if (event.text.empty())
    return keymap_->keycodeForVirtualKey(event.keyCode) != 0;
  if (!pool_.all().empty())
    return true;
  // Without a single spare keycode, a character missing from the keymap cannot be typed: the
  // chunk is refused rather than typed with holes.
  TextStrokes lookahead = strokes_;
  std::vector<TextStroke> strokes;
  lookahead.feed(event.text, strokes);
  return std::all_of(strokes.begin(), strokes.end(), [&](const TextStroke &stroke) {
    const std::uint32_t keysym = keysymFor(stroke);
    return keysym == 0 || keymap_->find(keysym) || keymap_->find(0x1000000 | stroke.character);
  });
}

void X11Keyboard::post(const InputEvent &event) {
  Connection::Lock lock(connection_);
  if (!refresh())
    return;
  if (event.text.empty()) {
    const unsigned keycode = keymap_->keycodeForVirtualKey(event.keyCode);
    if (keycode == 0)
      return;
    const bool down = event.type == EventType::KeyDown;
    key(keycode, down);
    if (down)
      held_.push_back(keycode);
    else
      std::erase(held_, keycode);
    return;
  }
  // The chunk is typed on its key-down; its key-up has nothing left to type.
  if (event.type != EventType::KeyDown)
    return;
  prepareTyping();
  typeText(event.text);
}

void X11Keyboard::release() {
  Display *d = connection_.display();
  Connection::Lock lock(connection_);
  for (const unsigned keycode : held_)
    key(keycode, false);
  held_.clear();
  if (unlocked_ != 0)
    XkbLockModifiers(d, XkbUseCoreKbd, unlocked_, unlocked_);
  unlocked_ = 0;
  strokes_.reset();
}

void X11Keyboard::addHeld(HeldState &held) const {
  held.keycodes.insert(held.keycodes.end(), held_.begin(), held_.end());
  held.unlockedMods |= unlocked_;
}

void X11Keyboard::key(unsigned keycode, bool down) {
  XTestFakeKeyEvent(connection_.display(), keycode, down ? True : False, CurrentTime);
}

// Reads the keymap-change events that arrived; reads the keymap again when it changed.
bool X11Keyboard::refresh() {
  Display *d = connection_.display();
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      if (event.xmapping.request == MappingKeyboard)
        noteChange(static_cast<unsigned>(event.xmapping.first_keycode), static_cast<unsigned>(event.xmapping.count));
      else if (event.xmapping.request == MappingModifier)
        stale_ = true;
      continue;
    }
    if (xkbEventBase_ < 0 || event.type != xkbEventBase_)
      continue;
    auto *xkb = reinterpret_cast<XkbEvent *>(&event);
    if (xkb->any.xkb_type == XkbNewKeyboardNotify) {
      stale_ = true;
    } else if (xkb->any.xkb_type == XkbMapNotify) {
      XkbMapNotifyEvent &map = xkb->map;
      XkbRefreshKeyboardMapping(&map);
      if ((map.changed & (XkbKeyTypesMask | XkbVirtualModsMask)) != 0)
        stale_ = true;
      if ((map.changed & XkbKeySymsMask) != 0)
        noteChange(map.first_key_sym, static_cast<unsigned>(map.num_key_syms));
      if ((map.changed & XkbModifierMapMask) != 0)
        noteChange(map.first_modmap_key, static_cast<unsigned>(map.num_modmap_keys));
    }
  }
  if (stale_)
    reload();
  return keymap_ != nullptr;
}

// A change of keys [first, first + count): the keyboard's own binding of a spare keycode
// leaves the keymap as it was read; anything else means reading it again.
void X11Keyboard::noteChange(unsigned first, unsigned count) {
  if (stale_ || count == 0)
    return;
  if (count > kMaxOwnChange) {
    stale_ = true;
    return;
  }
  Display *d = connection_.display();
  const unsigned levels = keymap_ ? keymap_->spareLevels() : 1;
  for (unsigned keycode = first; keycode < first + count; ++keycode) {
    if (!pool_.holds(keycode)) {
      stale_ = true;
      return;
    }
    // The core mapping lists group 1's levels 1 and 2 first, and its levels 3 and 4 after
    // group 2's first two.
    const std::vector<std::uint32_t> expected = pool_.keysyms(keycode, levels);
    int perKeycode = 0;
    KeySym *syms = XGetKeyboardMapping(d, static_cast<KeyCode>(keycode), 1, &perKeycode);
    bool same = syms != nullptr;
    for (unsigned level = 0; same && level < levels; ++level) {
      const unsigned column = level < 2 ? level : level + 2;
      const KeySym sym = static_cast<int>(column) < perKeycode ? syms[column] : NoSymbol;
      same = sym == expected[level];
    }
    if (syms != nullptr)
      XFree(syms);
    if (!same) {
      stale_ = true;
      return;
    }
  }
}

void X11Keyboard::reload() {
  Display *d = connection_.display();
  ++keymapReads_;
  stale_ = false;
  std::optional<Keymap> keymap = Keymap::read(d);
  keymap_ = keymap ? std::make_unique<Keymap>(std::move(*keymap)) : nullptr;
  if (!keymap_) {
    pool_.reset({});
    return;
  }
  numLock_ = XkbKeysymToModifiers(d, XK_Num_Lock);
  claimed_ = claimedSpares();
  // Spare: a keycode without symbols, or one that an agent claimed and that holds nothing but
  // characters (a new keymap may have given a claimed keycode a key of its own, such as a media
  // key: that one stays the keymap's).
  std::vector<KeyPool::Slot> slots;
  std::set<unsigned> spares;
  for (unsigned keycode = keymap_->minKeycode(); keycode <= keymap_->maxKeycode(); ++keycode) {
    const std::vector<std::uint32_t> syms = keymap_->symbols(keycode);
    const bool empty = std::all_of(syms.begin(), syms.end(), [](std::uint32_t sym) { return sym == NoSymbol; });
    const bool characters = std::all_of(syms.begin(), syms.end(), [](std::uint32_t sym) {
      const std::uint32_t c = xkb_keysym_to_utf32(sym);
      return sym == NoSymbol || (c >= 0x20 && (c < 0x7F || c > 0x9F));
    });
    if (!empty && !(claimed_.contains(keycode) && characters))
      continue;
    const std::vector<std::uint32_t> bound = keymap_->spareSymbols(keycode);
    for (unsigned level = 0; level < bound.size(); ++level)
      slots.push_back({keycode, level, bound[level], {}});
    spares.insert(keycode);
  }
  pool_.reset(std::move(slots));
  XkbStateRec state;
  const unsigned group = XkbGetState(d, XkbUseCoreKbd, &state) == Success ? state.group : 0;
  keymap_->index(group, spares);
}

std::set<unsigned> X11Keyboard::claimedSpares() {
  Display *d = connection_.display();
  std::set<unsigned> out;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char *data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), claimedAtom_, 0, 256, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto *values = reinterpret_cast<const unsigned long *>(data);
    for (unsigned long i = 0; i < count; ++i)
      out.insert(static_cast<unsigned>(values[i]));
  }
  if (data != nullptr)
    XFree(data);
  return out;
}

void X11Keyboard::claimSpare(unsigned keycode) {
  if (claimed_.contains(keycode))
    return;
  // Read first: another agent on this server may have claimed keycodes since.
  claimed_ = claimedSpares();
  claimed_.insert(keycode);
  std::vector<unsigned long> values(claimed_.begin(), claimed_.end());
  Display *d = connection_.display();
  XChangeProperty(d, DefaultRootWindow(d), claimedAtom_, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(values.data()), static_cast<int>(values.size()));
}

// Typing reads the keymap in the group in force, with Caps Lock and Num Lock unlocked so that
// they change no level and no case.
void X11Keyboard::prepareTyping() {
  Display *d = connection_.display();
  XkbStateRec state;
  if (XkbGetState(d, XkbUseCoreKbd, &state) != Success)
    return;
  if (state.group != keymap_->indexedGroup()) {
    std::set<unsigned> spares;
    for (const KeyPool::Slot &slot : pool_.all())
      spares.insert(slot.keycode);
    keymap_->index(state.group, spares);
  }
  const unsigned locks = state.locked_mods & (LockMask | numLock_);
  if (locks != 0) {
    XkbLockModifiers(d, XkbUseCoreKbd, locks, 0);
    unlocked_ |= locks;
  }
}

void X11Keyboard::typeText(std::u16string_view chunk) {
  std::vector<TextStroke> strokes;
  strokes_.feed(chunk, strokes);
  for (const TextStroke &stroke : strokes) {
    const std::uint32_t keysym = keysymFor(stroke);
    // A keymap may carry a character by its legacy keysym or by its Unicode keysym.
    if (keysym != 0)
      typeKeysym(keysym, stroke.kind == TextStroke::Kind::Character ? 0x1000000 | stroke.character : 0);
  }
  // A spare keycode's age counts from when its press left for the server.
  if (!typedSpares_.empty()) {
    XFlush(connection_.display());
    const KeyPool::Clock::time_point sent = KeyPool::Clock::now();
    for (const auto &[keycode, level] : typedSpares_)
      if (const KeyPool::Slot *slot = pool_.find(keycode, level))
        pool_.used(keycode, level, slot->keysym, sent);
    typedSpares_.clear();
  }
}

void X11Keyboard::typeKeysym(std::uint32_t keysym, std::uint32_t alternative) {
  std::optional<KeyLocation> location = keymap_->find(keysym);
  if (!location && alternative != 0)
    location = keymap_->find(alternative);
  if (location)
    tap(*location);
  else
    typeOnSpare(keysym);
}

void X11Keyboard::tap(const KeyLocation &location) {
  const KeyLocation shift = keymap_->shift();
  const KeyLocation levelThree = keymap_->levelThree();
  const bool withShift = shift.keycode != 0 && (location.modifiers & shift.modifiers) != 0;
  const bool withLevelThree = levelThree.keycode != 0 && (location.modifiers & levelThree.modifiers) != 0;
  if (withShift)
    key(shift.keycode, true);
  if (withLevelThree)
    key(levelThree.keycode, true);
  key(location.keycode, true);
  key(location.keycode, false);
  if (withLevelThree)
    key(levelThree.keycode, false);
  if (withShift)
    key(shift.keycode, false);
}

void X11Keyboard::typeOnSpare(std::uint32_t keysym) {
  using Clock = KeyPool::Clock;
  Display *d = connection_.display();
  // Our own bindings come back as mapping events: read them before choosing.
  refresh();
  const std::optional<KeyPool::Choice> choice = pool_.choose(keysym, Clock::now());
  if (!choice)
    return; // a keymap without a single spare keycode cannot type this character
  if (choice->notBefore > Clock::now()) {
    XFlush(d);
    std::this_thread::sleep_until(choice->notBefore);
  }
  if (choice->bind) {
    std::vector<std::uint32_t> keysyms = pool_.keysyms(choice->keycode, keymap_->spareLevels());
    keysyms[choice->level] = keysym;
    if (!keymap_->bindSpare(d, choice->keycode, keysyms))
      return;
    claimSpare(choice->keycode);
  }
  tap({choice->keycode, keymap_->spareModifiers(choice->level)});
  pool_.used(choice->keycode, choice->level, keysym, Clock::now());
  typedSpares_.emplace_back(choice->keycode, choice->level);
}

} // namespace quillmar::platform::x11

// Reading the XKB keymap: key names for physical keys, keysym levels, modifier keys.
#include "main/platform/x11/x11_keymap.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>
#include <utility>

#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include "main/platform/key_positions.h"

namespace quillmar::platform::x11 {

namespace {

// An XKB name is a fixed field of XkbKeyNameLength bytes, padded with zero bytes only when
// shorter. A name that fills the field has no terminator, so its length must be bounded before
// comparing.
bool sameName(const char *xkbName, std::string_view name) {
  return std::string_view(xkbName, strnlen(xkbName, XkbKeyNameLength)) == name;
}

// The group that `group` selects on `keycode`, by the key's rule for groups it does not have.
std::optional<unsigned> effectiveGroup(XkbDescPtr xkb, unsigned keycode, unsigned group) {
  const unsigned count = XkbKeyNumGroups(xkb, keycode);
  // A key without groups has no symbols, and the modulo in the wrap case below would divide by
  // zero.
  if (count == 0)
    return std::nullopt;
  if (group < count)
    return group;
  const unsigned info = XkbKeyGroupInfo(xkb, keycode);
  switch (XkbOutOfRangeGroupAction(info)) {
  case XkbClampIntoRange:
    return count - 1;
  case XkbRedirectIntoRange: {
    const unsigned target = XkbOutOfRangeGroupNumber(info);
    // A redirect may itself name a group the key does not have; the first group is used then.
    return target < count ? target : 0;
  }
  default:
    // Wrapping: a key with 2 groups answers group 3 with 3 % 2 = 1.
    return group % count;
  }
}

// The level that the real modifiers `mods` select in `type`.
unsigned levelFor(const XkbKeyTypeRec &type, unsigned mods) {
  // Modifiers outside the type's mask are dropped before comparing. With a type that looks only at
  // Shift, Shift plus level three still selects the Shift level.
  const unsigned relevant = mods & type.mods.mask;
  for (unsigned i = 0; i < type.map_count; ++i) {
    const XkbKTMapEntryRec &entry = type.map[i];
    if (entry.active && entry.mods.mask == relevant)
      return entry.level;
  }
  // A combination without an active entry of its own selects the base level, so a one-level key
  // gives level 0 for every modifier set.
  return 0;
}

} // namespace

std::optional<Keymap> Keymap::read(Display *display) {
  // Actions, explicit components and virtual modifiers are read along with the symbols because
  // isEmpty, holdsSpareBinding and bindSpares look at them later.
  XkbDescPtr xkb = XkbGetMap(display,
                             XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask | XkbExplicitComponentsMask |
                                 XkbKeyActionsMask | XkbVirtualModMapMask,
                             XkbUseCoreKbd);
  if (xkb == nullptr)
    return std::nullopt;
  if (XkbGetNames(display, XkbKeyNamesMask | XkbKeyAliasesMask, xkb) != Success) {
    XkbFreeKeyboard(xkb, 0, True);
    return std::nullopt;
  }
  // The Keymap takes ownership of the description here; its destructor frees it.
  return Keymap(xkb);
}

Keymap::Keymap(XkbDescPtr xkb) : xkb_(xkb) {
  // The first key whose first symbol is the modifier, and the real modifiers it sets.
  for (unsigned kc = minKeycode(); kc <= maxKeycode(); ++kc) {
    // XkbKeySymEntry below reads the key's first symbol, which a key without symbols does not
    // have.
    if (XkbKeyNumSyms(xkb_, kc) == 0)
      continue;
    const KeySym first = XkbKeySymEntry(xkb_, kc, 0, 0);
    const unsigned mods = xkb_->map->modmap[kc];
    // The keysym alone is not enough: the key must also set the Shift modifier, or holding it
    // would select no level. The zero keycode test keeps the first match.
    if (first == XK_Shift_L && shift_.keycode == 0 && (mods & ShiftMask) != 0)
      shift_ = {kc, ShiftMask};
    // Which real modifier stands for level three differs between keymaps, so the key's whole
    // modifier mask is kept instead of a fixed one.
    if (first == XK_ISO_Level3_Shift && levelThree_.keycode == 0 && mods != 0)
      levelThree_ = {kc, mods};
  }
  // Spare keycodes get the keymap's own type whose levels are selected by exactly none, Shift,
  // level three and both, when there is one; else Shift's two levels; else one level.
  const auto selects = [](const XkbKeyTypeRec &type, const std::vector<unsigned> &levelMods) {
    // The level count must match exactly, since a spare keycode later gets one keysym for each
    // level of the type.
    if (type.num_levels != levelMods.size())
      return false;
    for (unsigned level = 0; level < levelMods.size(); ++level)
      if (levelFor(type, levelMods[level]) != level)
        return false;
    return true;
  };
  const unsigned shift = shift_.modifiers, three = levelThree_.modifiers;
  for (int i = 0; shift_.keycode != 0 && i < xkb_->map->num_types; ++i) {
    const XkbKeyTypeRec &type = xkb_->map->types[i];
    // The two masks must not overlap, or the four combinations would not be distinct. The type's
    // mask must equal their union, so that no other modifier can change the level of a spare
    // keycode.
    if (levelThree_.keycode != 0 && (three & shift) == 0 && type.mods.mask == (shift | three) &&
        selects(type, {0, shift, three, shift | three})) {
      spareType_ = i;
      spareLevels_ = 4;
      break;
    }
    // The first two-level match is kept, but the search goes on: a four-level type found later
    // replaces it and ends the loop.
    if (spareLevels_ == 1 && type.mods.mask == shift && selects(type, {0, shift})) {
      spareType_ = i;
      spareLevels_ = 2;
    }
  }
}

// Leaving null in the source makes its destructor skip the free. A moved-from Keymap may only be
// destroyed or assigned to, as the other methods dereference the description.
Keymap::Keymap(Keymap &&other) noexcept
    : xkb_(std::exchange(other.xkb_, nullptr)), group_(other.group_), shift_(other.shift_),
      levelThree_(other.levelThree_), spareType_(other.spareType_), spareLevels_(other.spareLevels_),
      keysyms_(std::move(other.keysyms_)) {}

Keymap &Keymap::operator=(Keymap &&other) noexcept {
  if (this != &other) {
    if (xkb_ != nullptr)
      XkbFreeKeyboard(xkb_, 0, True);
    xkb_ = std::exchange(other.xkb_, nullptr);
    group_ = other.group_;
    shift_ = other.shift_;
    levelThree_ = other.levelThree_;
    spareType_ = other.spareType_;
    spareLevels_ = other.spareLevels_;
    keysyms_ = std::move(other.keysyms_);
  }
  return *this;
}

Keymap::~Keymap() {
  if (xkb_ != nullptr)
    XkbFreeKeyboard(xkb_, 0, True);
}

unsigned Keymap::minKeycode() const { return xkb_->min_key_code; }
unsigned Keymap::maxKeycode() const { return xkb_->max_key_code; }

unsigned Keymap::keycodeForVirtualKey(std::uint16_t code) const {
  const KeyPosition *key = keyPosition(code);
  if (key == nullptr)
    return 0;
  const XkbNamesPtr names = xkb_->names;
  if (names != nullptr && names->keys != nullptr) {
    // Real key names are searched before aliases, so an alias counts only when no key carries the
    // name itself.
    for (unsigned kc = minKeycode(); kc <= maxKeycode(); ++kc)
      if (sameName(names->keys[kc].name, key->xkbName))
        return kc;
    // The keymap may call the position by an alias of its own.
    for (int i = 0; names->key_aliases != nullptr && i < names->num_key_aliases; ++i)
      if (sameName(names->key_aliases[i].alias, key->xkbName))
        for (unsigned kc = minKeycode(); kc <= maxKeycode(); ++kc)
          if (sameName(names->keys[kc].name, std::string_view(names->key_aliases[i].real,
                                                              strnlen(names->key_aliases[i].real, XkbKeyNameLength))))
            return kc;
  }
  // X keycodes on evdev keymaps lie 8 above the kernel's codes: evdev 30 becomes keycode 38. A
  // result outside the keymap's range is reported as 0.
  const unsigned fallback = key->evdev + 8;
  return fallback >= minKeycode() && fallback <= maxKeycode() ? fallback : 0;
}

void Keymap::index(unsigned group, const std::set<unsigned> &excluded) {
  // keysymAt reads this group too, so its answers change with each call of index.
  group_ = group;
  keysyms_.clear();
  // Modifier sets in order of preference: a keysym reachable with fewer keys held wins.
  std::array<unsigned, 4> choices = {0, 0, 0, 0};
  // The first choice, no modifiers, is always present. A missing modifier key leaves no gap: with
  // level three but no Shift, the choices are none and level three.
  std::size_t count = 1;
  if (shift_.keycode != 0)
    choices[count++] = shift_.modifiers;
  if (levelThree_.keycode != 0)
    choices[count++] = levelThree_.modifiers;
  if (shift_.keycode != 0 && levelThree_.keycode != 0)
    choices[count++] = shift_.modifiers | levelThree_.modifiers;
  for (unsigned kc = minKeycode(); kc <= maxKeycode(); ++kc) {
    if (excluded.contains(kc))
      continue;
    const std::optional<unsigned> g = effectiveGroup(xkb_, kc, group);
    if (!g)
      continue;
    const XkbKeyTypeRec &type = *XkbKeyKeyType(xkb_, kc, *g);
    const unsigned width = XkbKeyGroupWidth(xkb_, kc, *g);
    for (std::size_t c = 0; c < count; ++c) {
      const unsigned level = levelFor(type, choices[c]);
      if (level >= width)
        continue;
      const auto keysym = static_cast<std::uint32_t>(XkbKeySymEntry(xkb_, kc, level, *g));
      if (keysym == NoSymbol)
        continue;
      const auto found = keysyms_.find(keysym);
      // The comparison is strict, so on a tie the lower keycode stays. A keysym found with Shift
      // on keycode 20 moves to keycode 60 if that key gives it with no modifier. It also ignores
      // the repeats that a one-level key yields for the later choices.
      if (found == keysyms_.end() || std::popcount(found->second.modifiers) > std::popcount(choices[c]))
        keysyms_[keysym] = {kc, choices[c]};
    }
  }
}

std::optional<KeyLocation> Keymap::find(std::uint32_t keysym) const {
  const auto found = keysyms_.find(keysym);
  if (found == keysyms_.end())
    return std::nullopt;
  return found->second;
}

unsigned Keymap::spareModifiers(unsigned level) const {
  // Bit 0 of the level stands for Shift and bit 1 for level three, so level 3 needs both. This
  // matches the order in which the constructor tested the spare type's levels.
  return ((level & 1) != 0 ? shift_.modifiers : 0) | ((level & 2) != 0 ? levelThree_.modifiers : 0);
}

// Answers from the keymap itself, not from the index, so keycodes that index left out are answered
// as well.
std::uint32_t Keymap::keysymAt(unsigned keycode, unsigned modifiers) const {
  if (keycode < minKeycode() || keycode > maxKeycode())
    return 0;
  const std::optional<unsigned> g = effectiveGroup(xkb_, keycode, group_);
  if (!g)
    return 0;
  const unsigned level = levelFor(*XkbKeyKeyType(xkb_, keycode, *g), modifiers);
  if (level >= XkbKeyGroupWidth(xkb_, keycode, *g))
    return 0;
  return static_cast<std::uint32_t>(XkbKeySymEntry(xkb_, keycode, level, *g));
}

// A keycode outside the range counts as not empty, so it is never offered for binding. Symbols
// that are all NoSymbol still count as empty.
bool Keymap::isEmpty(unsigned keycode) const {
  if (keycode < minKeycode() || keycode > maxKeycode() || xkb_->map->modmap[keycode] != 0)
    return false;
  if (xkb_->server != nullptr && xkb_->server->key_acts != nullptr && XkbKeyHasActions(xkb_, keycode))
    return false;
  const KeySym *syms = XkbKeySymsPtr(xkb_, keycode);
  for (int i = 0; i < XkbKeyNumSyms(xkb_, keycode); ++i)
    if (syms[i] != NoSymbol)
      return false;
  return true;
}

bool Keymap::holdsSpareBinding(unsigned keycode, const std::vector<std::uint32_t> &keysyms) const {
  if (keycode < minKeycode() || keycode > maxKeycode() || keysyms.size() != spareLevels_)
    return false;
  if (xkb_->map->modmap[keycode] != 0 || XkbKeyNumGroups(xkb_, keycode) != 1 ||
      XkbKeyKeyTypeIndex(xkb_, keycode, 0) != spareType_ || XkbKeyGroupWidth(xkb_, keycode, 0) != spareLevels_)
    return false;
  if (xkb_->server != nullptr) {
    if (xkb_->server->key_acts != nullptr && XkbKeyHasActions(xkb_, keycode))
      return false;
    if (xkb_->server->vmodmap != nullptr && xkb_->server->vmodmap[keycode] != 0)
      return false;
  }
  for (unsigned level = 0; level < spareLevels_; ++level) {
    const auto sym = static_cast<std::uint32_t>(XkbKeySymEntry(xkb_, keycode, level, 0));
    if (sym != keysyms[level])
      return false;
    // Keysyms without a character convert to 0 and are refused with the control characters: Return
    // converts to 0x0D, below 0x20. NoSymbol is let through because a level may be left unused.
    const std::uint32_t c = xkb_keysym_to_utf32(sym);
    if (sym != NoSymbol && (c < 0x20 || (c >= 0x7F && c <= 0x9F)))
      return false;
  }
  return true;
}

bool Keymap::isModifierKey(unsigned keycode) const {
  if (keycode < minKeycode() || keycode > maxKeycode())
    return false;
  if (xkb_->map->modmap[keycode] != 0)
    return true;
  // A key can carry a modifier keysym while the modifier map gives it nothing, so the symbols of
  // all its groups and levels are checked too.
  const KeySym *syms = XkbKeySymsPtr(xkb_, keycode);
  for (int i = 0; i < XkbKeyNumSyms(xkb_, keycode); ++i)
    if (IsModifierKey(syms[i]))
      return true;
  return false;
}

bool Keymap::bindSpares(Display *display, const std::vector<SpareBinding> &bindings) {
  if (bindings.empty())
    return true;
  if (xkb_->server == nullptr || xkb_->server->c_explicit == nullptr)
    return false;
  // The bounds start crossed over, so the first binding sets both. All bindings are checked in
  // this loop before the next one alters the local keymap.
  unsigned first = maxKeycode(), last = minKeycode();
  for (const SpareBinding &b : bindings) {
    if (b.keycode < minKeycode() || b.keycode > maxKeycode() || b.keysyms.size() != spareLevels_)
      return false;
    first = std::min(first, b.keycode);
    last = std::max(last, b.keycode);
  }
  for (const SpareBinding &b : bindings) {
    // A spare keycode has one group of the spare type; its keysyms go where the key has room
    // for them (a new place at the end of the list when it has too little).
    KeySym *syms = XkbResizeKeySyms(xkb_, static_cast<int>(b.keycode), static_cast<int>(spareLevels_));
    if (syms == nullptr)
      return false;
    XkbSymMapRec &map = xkb_->map->key_sym_map[b.keycode];
    map.kt_index[0] = static_cast<unsigned char>(spareType_);
    // With one group and wrapping, any keyboard group lands on group 0, so the binding types the
    // same whichever group is active.
    map.group_info = XkbSetGroupInfo(1, XkbWrapIntoRange, 0);
    map.width = static_cast<unsigned char>(spareLevels_);
    for (unsigned level = 0; level < spareLevels_; ++level)
      syms[level] = b.keysyms[level];
    // An explicit type: the server keeps it whatever the keysyms look like.
    xkb_->server->c_explicit[b.keycode] |= XkbExplicitKeyType1Mask;
  }
  XkbMapChangesRec changes{};
  changes.changed = XkbKeySymsMask | XkbExplicitComponentsMask;
  changes.first_key_sym = static_cast<KeyCode>(first);
  // The count includes both ends: binding 200 and 203 sends 4 keys.
  changes.num_key_syms = static_cast<unsigned char>(last - first + 1);
  changes.first_key_explicit = static_cast<KeyCode>(first);
  changes.num_key_explicit = static_cast<unsigned char>(last - first + 1);
  // True means that the request was queued, not that the server has accepted it; an error would
  // arrive later through the display's error handling.
  return XkbChangeMap(display, xkb_, &changes) == True;
}

} // namespace quillmar::platform::x11

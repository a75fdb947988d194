// Building the virtual keyboard's keymap: the base layout with the text slots bound.
#include "main/platform/wayland/wayland_keymap.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

#include <xkbcommon/xkbcommon.h>

#include "main/platform/key_positions.h"

namespace quillmar::platform::wayland {

namespace {

// Builds a keymap text that types any wanted keysym on spare keys, and follows the modifiers that
// pressed keys would hold. TypingKeymap::make cuts the base text just before the brace that closes
// its symbols section, tries out the empty keys and keeps those that pass as slots. keyFor binds
// slots to keysyms, and text() puts a line for each bound slot between the two halves. A code from
// keyFor is right only under a text() taken after that call. XKB keycodes are used inside, evdev
// codes (8 lower) go in and out.
constexpr std::uint32_t kEvdevOffset = 8;
constexpr std::uint32_t kHighestKeycode = 255; // what X clients of the compositor can still read
// Private-use characters that probe each slot once.
constexpr std::uint32_t kProbeKeysym = 0x1000000 + 0xE000;

struct ContextDeleter {
  void operator()(xkb_context *c) const { xkb_context_unref(c); }
};
struct KeymapDeleter {
  void operator()(xkb_keymap *k) const { xkb_keymap_unref(k); }
};
struct StateDeleter {
  void operator()(xkb_state *s) const { xkb_state_unref(s); }
};
using Context = std::unique_ptr<xkb_context, ContextDeleter>;
using Keymap = std::unique_ptr<xkb_keymap, KeymapDeleter>;
using State = std::unique_ptr<xkb_state, StateDeleter>;

Context newContext() { return Context(xkb_context_new(XKB_CONTEXT_NO_FLAGS)); }

// Null when the text does not parse or compile, so callers test the result before they use it.
Keymap compile(xkb_context *context, const std::string &text) {
  return Keymap(
      xkb_keymap_new_from_string(context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

// The result has to be readable by the keymap parser: 0x20ac becomes "EuroSign", the first probe
// keysym "UE000", and a keysym the library cannot name is written in hexadecimal.
std::string keysymName(std::uint32_t keysym) {
  char name[64];
  if (xkb_keysym_get_name(keysym, name, sizeof name) <= 0)
    std::snprintf(name, sizeof name, "0x%08x", keysym);
  return name;
}

// Where the symbols section's name and its closing brace are; nothing when `text` has none.
struct SymbolsSection {
  std::size_t nameStart = 0, nameEnd = 0; // the quoted name, quotes left out (empty range: none)
  std::size_t close = 0;                  // its closing brace
  bool quoted = false;                    // the name stands in quotes
};

// Scans the text without parsing it fully, since make needs places in the string to cut at, which
// a compiled keymap does not give.
std::optional<SymbolsSection> findSymbols(const std::string &text) {
  const std::size_t keyword = text.find("xkb_symbols");
  if (keyword == std::string::npos)
    return std::nullopt;
  SymbolsSection section;
  std::size_t i = keyword + std::string_view("xkb_symbols").size();
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
    ++i;
  // Without a name the range stays empty here, which is where make inserts a quoted one.
  section.nameStart = section.nameEnd = i;
  if (i < text.size() && text[i] == '"') {
    const std::size_t end = text.find('"', i + 1);
    if (end == std::string::npos)
      return std::nullopt;
    section.nameStart = i + 1;
    section.nameEnd = end;
    section.quoted = true;
    i = end + 1;
  }
  const std::size_t open = text.find('{', i);
  if (open == std::string::npos)
    return std::nullopt;
  int depth = 0;
  bool quoted = false;
  // Each key has braces of its own, so depth is counted: in { key <A> { [ a ] }; } it runs 1, 2,
  // 1, 0 and only the last brace closes the section. Braces inside quotes are passed over.
  for (std::size_t j = open; j < text.size(); ++j) {
    const char c = text[j];
    if (c == '"')
      quoted = !quoted;
    if (quoted)
      continue;
    if (c == '{')
      ++depth;
    else if (c == '}' && --depth == 0) {
      section.close = j;
      return section;
    }
  }
  return std::nullopt;
}

// With a single group, XKB maps whatever layout is active onto it, so the key gives this keysym in
// all of them.
std::string bindingLine(const std::string &keyName, std::uint32_t keysym) {
  return "\tkey <" + keyName + "> { type= \"ONE_LEVEL\", symbols[Group1]= [ " + keysymName(keysym) + " ] };\n";
}

// The keysyms of the first group that a key gives without modifiers or with Shift alone; the
// one with fewer modifiers wins, then the lower keycode. Keys that set a modifier are left out.
std::unordered_map<std::uint32_t, TypingKeymap::BaseKey> baseKeysOf(xkb_keymap *keymap) {
  std::unordered_map<std::uint32_t, TypingKeymap::BaseKey> keys;
  const xkb_mod_index_t shiftIndex = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
  if (shiftIndex == XKB_MOD_INVALID)
    return keys;
  const xkb_mod_mask_t shift = 1U << shiftIndex;
  const State probe(xkb_state_new(keymap));
  if (!probe)
    return keys;
  const std::uint32_t last = std::min<std::uint32_t>(xkb_keymap_max_keycode(keymap), kHighestKeycode);
  // The plain pass runs over all the keys before the Shift pass, and try_emplace keeps the first
  // entry. A keysym that one key gives plain and another with Shift is therefore stored as the
  // plain one.
  for (const bool withShift : {false, true})
    for (std::uint32_t kc = std::max<std::uint32_t>(xkb_keymap_min_keycode(keymap), kEvdevOffset); kc <= last; ++kc) {
      if (xkb_keymap_num_layouts_for_key(keymap, kc) == 0)
        continue;
      // A new state for each key, so that a modifier pressed or locked by one key does not count
      // against the next.
      const State state(xkb_state_new(keymap));
      xkb_state_update_key(state.get(), kc, XKB_KEY_DOWN);
      if (xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_EFFECTIVE) != 0)
        continue; // a modifier key
      // Sets the whole mask anew, with the first group, so nothing is left over from the key
      // before.
      xkb_state_update_mask(probe.get(), withShift ? shift : 0, 0, 0, 0, 0, 0);
      const xkb_keysym_t *syms = nullptr;
      if (xkb_state_key_get_syms(probe.get(), kc, &syms) != 1)
        continue;
      // The key must not take Shift for its own (a key type that ignores it gives the same
      // keysym both ways, and is taken plain).
      if (withShift && xkb_state_mod_index_is_consumed(probe.get(), kc, shiftIndex) != 1)
        continue;
      // On a US layout, "A" comes from keycode 38 in the Shift pass and is stored as evdev 30 with
      // Shift.
      keys.try_emplace(syms[0], TypingKeymap::BaseKey{kc - kEvdevOffset, withShift});
    }
  return keys;
}

} // namespace

std::optional<TypingKeymap::BaseKey> TypingKeymap::baseKeyFor(std::uint32_t keysym) const {
  const auto found = baseKeys_.find(keysym);
  if (found == baseKeys_.end())
    return std::nullopt;
  return found->second;
}

std::optional<std::uint32_t> evdevForVirtualKey(std::uint16_t code) {
  for (const KeyPosition &k : kKeyPositions)
    if (static_cast<std::uint16_t>(k.key) == code)
      return k.evdev;
  return std::nullopt;
}

std::string keymapFromNames() {
  const Context context = newContext();
  if (!context)
    return "";
  const Keymap keymap(xkb_keymap_new_from_names(context.get(), nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap)
    return "";
  // The library hands over a malloc'ed string, which is copied and then freed here.
  char *text = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
  if (text == nullptr)
    return "";
  std::string out(text);
  std::free(text);
  return out;
}

std::optional<ModifierState> ModifierState::make(const std::string &base) {
  const Context context = newContext();
  if (!context)
    return std::nullopt;
  Keymap keymap = compile(context.get(), base);
  if (!keymap)
    return std::nullopt;
  xkb_state *state = xkb_state_new(keymap.get());
  if (state == nullptr)
    return std::nullopt;
  // The new object takes over both references and drops them in its destructor. The context can go
  // at the end of this function because the keymap holds a reference to it.
  return ModifierState(keymap.release(), state);
}

ModifierState::ModifierState(ModifierState &&other) noexcept : keymap_(other.keymap_), state_(other.state_) {
  // The emptied object's destructor then releases nothing; update and mods must not be called on
  // it any more.
  other.keymap_ = other.state_ = nullptr;
}

ModifierState::~ModifierState() {
  if (state_ != nullptr)
    xkb_state_unref(static_cast<xkb_state *>(state_));
  if (keymap_ != nullptr)
    xkb_keymap_unref(static_cast<xkb_keymap *>(keymap_));
}

// Compares the full state before and after, so locks and layout switches count as changes too.
// Pressing left Shift (42) gives true, pressing a letter key gives false.
bool ModifierState::update(std::uint32_t evdev, bool down) {
  const Mods before = mods();
  xkb_state_update_key(static_cast<xkb_state *>(state_), evdev + kEvdevOffset, down ? XKB_KEY_DOWN : XKB_KEY_UP);
  return mods() != before;
}

ModifierState::Mods ModifierState::mods() const {
  auto *state = static_cast<xkb_state *>(state_);
  return {xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED),
          xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED),
          xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED),
          xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE)};
}

std::optional<TypingKeymap> TypingKeymap::make(const std::string &base) {
  const Context context = newContext();
  if (!context)
    return std::nullopt;
  const Keymap baseKeymap = compile(context.get(), base);
  const auto section = findSymbols(base);
  // The compiled keymap shows that the base is valid and which keys are empty; the section gives
  // the place to cut. Neither is enough alone.
  if (!baseKeymap || !section)
    return std::nullopt;
  // The symbols section takes the agent's name, in the quotes it had or in new ones.
  const std::string mark = section->quoted ? kKeymapMark : std::string("\"") + kKeymapMark + "\" ";
  // The head ends just before the closing brace and the tail starts with it, so lines added to the
  // head land inside the symbols section.
  std::string head =
      base.substr(0, section->nameStart) + mark + base.substr(section->nameEnd, section->close - section->nameEnd);
  std::string tail = base.substr(section->close);

  // Candidates: named keys without any symbols (nor, then, an action).
  std::vector<Slot> candidates;
  // Keycodes 9 to 255 at most, which are evdev codes 1 to 247.
  const std::uint32_t last = std::min<std::uint32_t>(xkb_keymap_max_keycode(baseKeymap.get()), kHighestKeycode);
  for (std::uint32_t kc = std::max<std::uint32_t>(xkb_keymap_min_keycode(baseKeymap.get()), kEvdevOffset + 1);
       kc <= last; ++kc) {
    const char *name = xkb_keymap_key_get_name(baseKeymap.get(), kc);
    if (name == nullptr || *name == '\0' || xkb_keymap_num_layouts_for_key(baseKeymap.get(), kc) != 0)
      continue;
    candidates.push_back({kc, name, 0, 0, false});
  }
  // Each candidate, bound to a character of its own, must give exactly that character and set
  // no modifier (a key of the modifier map would).
  std::string probe = head;
  // Every candidate gets a different keysym, so a key that answers with another one's binding is
  // found out. With at most 247 candidates the characters stay inside the private-use range.
  for (std::size_t i = 0; i < candidates.size(); ++i)
    probe += bindingLine(candidates[i].name, kProbeKeysym + static_cast<std::uint32_t>(i));
  probe += tail;
  const Keymap probed = compile(context.get(), probe);
  if (!probed)
    return std::nullopt;
  std::vector<Slot> slots;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const State state(xkb_state_new(probed.get()));
    if (!state)
      return std::nullopt;
    const std::uint32_t kc = candidates[i].keycode;
    // Asked before the key is pressed, so that a modifier the key might set cannot change the
    // answer.
    const bool gives = xkb_state_key_get_one_sym(state.get(), kc) == kProbeKeysym + i;
    xkb_state_update_key(state.get(), kc, XKB_KEY_DOWN);
    const bool plain = xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_EFFECTIVE) == 0;
    if (gives && plain)
      slots.push_back(candidates[i]);
  }
  if (slots.empty())
    return std::nullopt;
  // The slots start free (keysym 0). The base keys are read from the untouched base, so no probe
  // binding gets among them.
  return TypingKeymap(std::move(head), std::move(tail), std::move(slots), baseKeysOf(baseKeymap.get()));
}

std::optional<std::uint32_t> TypingKeymap::keyFor(std::uint32_t keysym) {
  // The clock ticks once a request, and a slot's `used` is the tick of its last one.
  ++clock_;
  Slot *pick = nullptr;
  for (Slot &s : slots_)
    if (s.keysym == keysym) {
      pick = &s;
      break;
    }
  // With slots bound at ticks 1 and 2, one free and none pinned, a new keysym takes the free slot;
  // the next new one takes the slot of tick 1.
  if (pick == nullptr) {
    // A free slot, else the one unpinned for longest.
    for (Slot &s : slots_)
      if (!s.pinned && (pick == nullptr || (s.keysym == 0) > (pick->keysym == 0) ||
                        ((s.keysym == 0) == (pick->keysym == 0) && s.used < pick->used)))
        pick = &s;
    // Every slot is pinned: no binding has changed, and the caller has to unpin before it can ask
    // again.
    if (pick == nullptr)
      return std::nullopt;
    pick->keysym = keysym;
    changed_ = true;
  }
  // A reused slot is pinned as well, or a later character of the same batch could take it over.
  pick->pinned = true;
  pick->used = clock_;
  return pick->keycode - kEvdevOffset;
}

void TypingKeymap::unpin() {
  // Bindings stay as they are, so a character typed again soon finds its slot without a new
  // keymap.
  for (Slot &s : slots_)
    s.pinned = false;
}

std::string TypingKeymap::text() {
  // Taking the text counts as sending it: changed() is false until keyFor binds a slot anew, so a
  // text taken must not be dropped.
  changed_ = false;
  std::string out = head_;
  for (const Slot &s : slots_)
    if (s.keysym != 0)
      out += bindingLine(s.name, s.keysym);
  out += tail_;
  // The NUL is part of the string, so size() already counts it.
  out.push_back('\0');
  return out;
}

} // namespace quillmar::platform::wayland

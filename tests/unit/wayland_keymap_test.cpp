// The virtual keyboard's keymap: the base layout kept, slots bound and rebound, modifiers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include "main/platform/wayland/wayland_keymap.h"

namespace quillmar::platform::wayland {
namespace {

// The keymap text that the names give, as a compositor would hand it on.
std::string baseFor(const char *layout) {
  xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  const xkb_rule_names names{nullptr, nullptr, layout, nullptr, nullptr};
  xkb_keymap *keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  char *text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  std::string out(text);
  std::free(text);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  return out;
}

// A keymap text compiled as the compositor and its clients compile it.
class Compiled {
public:
  explicit Compiled(const std::string &text) {
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    keymap_ =
        xkb_keymap_new_from_string(context_, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    state_ = keymap_ != nullptr ? xkb_state_new(keymap_) : nullptr;
  }
  ~Compiled() {
    xkb_state_unref(state_);
    xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
  }
  bool ok() const { return state_ != nullptr; }
  // What the key of evdev code `evdev` gives without modifiers, or with Shift held.
  xkb_keysym_t keysym(std::uint32_t evdev, bool shift = false) {
    const std::uint32_t shiftKey = kKeyLeftShift + 8;
    if (shift)
      xkb_state_update_key(state_, shiftKey, XKB_KEY_DOWN);
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(state_, evdev + 8);
    if (shift)
      xkb_state_update_key(state_, shiftKey, XKB_KEY_UP);
    return sym;
  }

private:
  xkb_context *context_ = nullptr;
  xkb_keymap *keymap_ = nullptr;
  xkb_state *state_ = nullptr;
};

TEST(TypingKeymap, PhysicalKeysGiveWhatTheLayoutGivesThere) {
  // Virtual key codes of the US positions of Z, Q, Y and 1.
  struct Case {
    const char *layout;
    std::uint16_t code;
    xkb_keysym_t plain, shifted;
  };
  const Case cases[] = {
      {"us", 6, XKB_KEY_z, XKB_KEY_Z},          {"de", 6, XKB_KEY_y, XKB_KEY_Y},
      {"de", 16, XKB_KEY_z, XKB_KEY_Z},         {"fr", 12, XKB_KEY_a, XKB_KEY_A},
      {"fr", 18, XKB_KEY_ampersand, XKB_KEY_1}, {"us", 36, XKB_KEY_Return, XKB_KEY_Return},
  };
  for (const Case &c : cases) {
    auto keymap = TypingKeymap::make(baseFor(c.layout));
    ASSERT_TRUE(keymap) << c.layout;
    Compiled compiled(keymap->text());
    ASSERT_TRUE(compiled.ok()) << c.layout;
    const auto evdev = evdevForVirtualKey(c.code);
    ASSERT_TRUE(evdev);
    EXPECT_EQ(compiled.keysym(*evdev), c.plain) << c.layout << " " << c.code;
    EXPECT_EQ(compiled.keysym(*evdev, true), c.shifted) << c.layout << " " << c.code;
  }
  EXPECT_FALSE(evdevForVirtualKey(10)); // no key at that position
}

TEST(TypingKeymap, SlotsGiveTheirCharacterWhateverModifierIsHeld) {
  for (const char *layout : {"us", "de", "fr"}) {
    auto keymap = TypingKeymap::make(baseFor(layout));
    ASSERT_TRUE(keymap);
    EXPECT_GE(keymap->slotCount(), 8U) << layout; // 17 on the pc105 keymaps of xkeyboard-config 2.38
    const xkb_keysym_t wanted[] = {
        XKB_KEY_a,      XKB_KEY_A,         xkb_utf32_to_keysym(0x6F22), xkb_utf32_to_keysym(0x1F600),
        XKB_KEY_Return, XKB_KEY_adiaeresis};
    std::set<std::uint32_t> keys;
    std::vector<std::uint32_t> evdevs;
    for (const xkb_keysym_t keysym : wanted) {
      const auto evdev = keymap->keyFor(keysym);
      ASSERT_TRUE(evdev);
      keys.insert(*evdev);
      evdevs.push_back(*evdev);
    }
    EXPECT_EQ(keys.size(), std::size(wanted)) << "one slot per character";
    EXPECT_TRUE(keymap->changed());
    Compiled compiled(keymap->text());
    EXPECT_FALSE(keymap->changed());
    ASSERT_TRUE(compiled.ok());
    for (std::size_t i = 0; i < evdevs.size(); ++i) {
      EXPECT_EQ(compiled.keysym(evdevs[i]), wanted[i]) << layout;
      EXPECT_EQ(compiled.keysym(evdevs[i], true), wanted[i]) << layout;
    }
    // Asked again, a character keeps its slot and the keymap stays as sent.
    EXPECT_EQ(keymap->keyFor(XKB_KEY_a), evdevs[0]);
    EXPECT_FALSE(keymap->changed());
  }
}

TEST(TypingKeymap, LayoutKeysTypeWhatTheyGivePlainOrWithShift) {
  using Base = TypingKeymap::BaseKey;
  struct Case {
    const char *layout;
    xkb_keysym_t keysym;
    std::optional<Base> key;
  };
  const Case cases[] = {
      {"us", XKB_KEY_a, Base{30, false}},
      {"us", XKB_KEY_A, Base{30, true}},
      {"us", XKB_KEY_exclam, Base{2, true}},
      {"us", XKB_KEY_space, Base{57, false}},
      {"us", XKB_KEY_Return, Base{28, false}},
      {"us", XKB_KEY_adiaeresis, std::nullopt},
      {"de", XKB_KEY_z, Base{21, false}},
      {"de", XKB_KEY_adiaeresis, Base{40, false}},
      {"de", XKB_KEY_at, std::nullopt}, // AltGr+Q: not without a third level
      {"fr", XKB_KEY_a, Base{16, false}},
      {"fr", XKB_KEY_1, Base{2, true}},
      {"us", xkb_utf32_to_keysym(0x6F22), std::nullopt},
  };
  for (const Case &c : cases) {
    auto keymap = TypingKeymap::make(baseFor(c.layout));
    ASSERT_TRUE(keymap);
    EXPECT_EQ(keymap->baseKeyFor(c.keysym), c.key) << c.layout << " " << c.keysym;
  }
}

TEST(TypingKeymap, PinnedSlotsAreNotTakenUntilUnpinned) {
  auto keymap = TypingKeymap::make(baseFor("us"));
  ASSERT_TRUE(keymap);
  const std::size_t slots = keymap->slotCount();
  std::vector<std::uint32_t> first;
  for (std::size_t i = 0; i < slots; ++i) {
    const auto evdev = keymap->keyFor(xkb_utf32_to_keysym(0x4E00 + static_cast<char32_t>(i)));
    ASSERT_TRUE(evdev);
    first.push_back(*evdev);
  }
  // Every slot holds a character of the batch not yet sent.
  EXPECT_FALSE(keymap->keyFor(xkb_utf32_to_keysym(0x3042)));
  // A character already bound still has its slot.
  EXPECT_EQ(keymap->keyFor(xkb_utf32_to_keysym(0x4E00)), first[0]);
  keymap->unpin();
  (void)keymap->text();
  // The slot used longest ago is taken first; the first character was just asked for again.
  const auto taken = keymap->keyFor(xkb_utf32_to_keysym(0x3042));
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, first[1]);
  Compiled compiled(keymap->text());
  ASSERT_TRUE(compiled.ok());
  EXPECT_EQ(compiled.keysym(first[1]), xkb_utf32_to_keysym(0x3042));
  EXPECT_EQ(compiled.keysym(first[0]), xkb_utf32_to_keysym(0x4E00));
}

TEST(TypingKeymap, MarksItsSymbolsSoThatAnotherAgentKnowsIt) {
  auto keymap = TypingKeymap::make(baseFor("us"));
  ASSERT_TRUE(keymap);
  const std::string text = keymap->text();
  EXPECT_NE(text.find(std::string("xkb_symbols \"") + kKeymapMark + "\""), std::string::npos);
  EXPECT_EQ(text.back(), '\0');
  EXPECT_FALSE(TypingKeymap::make("not a keymap"));
}

TEST(ModifierState, FollowsTheModifierKeys) {
  auto state = ModifierState::make(baseFor("us"));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->mods(), ModifierState::Mods{});
  EXPECT_TRUE(state->update(kKeyLeftShift, true));
  EXPECT_TRUE(state->update(kKeyLeftControl, true));
  EXPECT_FALSE(state->update(30, true)); // a letter changes nothing
  const std::uint32_t held = state->mods().depressed;
  EXPECT_EQ(held, 0x1U | 0x4U); // Shift, Control
  EXPECT_TRUE(state->update(kKeyLeftShift, false));
  EXPECT_TRUE(state->update(kKeyLeftControl, false));
  EXPECT_EQ(state->mods(), ModifierState::Mods{});
}

} // namespace
} // namespace quillmar::platform::wayland

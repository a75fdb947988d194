// The key-name table, key resolution and modifier flags.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "main/input/key_names.h"
#include "main/platform/key_positions.h"

namespace quillmar::input {
namespace {

// Pins the table of key names, its match with the physical key positions, and the functions that
// turn names given by a caller into key codes and modifier masks. Names are looked up in lower
// case, so a table entry with a capital could not be reached. Several names may share one code, as
// "return" and "enter" do, so the table has more names than there are positions.
TEST(KeyNames, TableHoldsExactly76LowerCaseNames) {
  EXPECT_EQ(kKeyCodes.size(), 76u);
  for (const auto &[name, code] : kKeyCodes)
    EXPECT_EQ(lowercase(name), name);
  EXPECT_EQ(kKeyCodes.at("return"), kKeyCodes.at("enter"));
  EXPECT_EQ(kKeyCodes.at("delete"), kKeyCodes.at("backspace"));
  EXPECT_EQ(kKeyCodes.at("escape"), kKeyCodes.at("esc"));
}

TEST(KeyNames, AndTheKeyPositionsCoverEachOther) {
  // Every name reaches exactly one position, every position is named, and no two positions
  // share an XKB name or an evdev code (a copied row would press the wrong key).
  using platform::KeyPosition;
  using platform::kKeyPositions;
  std::map<std::uint16_t, int> rowsPerCode;
  std::set<std::string_view> xkbNames;
  std::set<unsigned> evdevCodes;
  for (const KeyPosition &position : kKeyPositions) {
    // A code not seen before starts at 0, so a code without a row later reads as 0 and one with a
    // copied row as 2; both fail the comparison with 1.
    ++rowsPerCode[platform::keyCode(position.key)];
    EXPECT_TRUE(xkbNames.insert(position.xkbName).second) << position.xkbName;
    EXPECT_TRUE(evdevCodes.insert(position.evdev).second) << position.xkbName;
  }
  std::set<std::uint16_t> named;
  for (const auto &[name, code] : kKeyCodes) {
    EXPECT_EQ(rowsPerCode[code], 1) << name;
    named.insert(code);
  }
  for (const KeyPosition &position : kKeyPositions)
    EXPECT_TRUE(named.contains(platform::keyCode(position.key))) << position.xkbName << " has no name";

  // A name reaches the position of the same key on a US keyboard.
  const std::pair<const char *, std::string_view> samples[] = {
      {"a", "AC01"},  {"y", "AD06"},     {"return", "RTRN"}, {"backspace", "BKSP"},     {"f5", "FK05"},
      {"f1", "FK01"}, {"grave", "TLDE"}, {"9", "AE09"},      {"forwarddelete", "DELE"}, {"up", "UP"},
  };
  for (const auto &[name, xkbName] : samples) {
    // "forwarddelete" reaches DELE, while "delete" shares its code with "backspace" and so means
    // BKSP.
    const KeyPosition *position = platform::keyPosition(kKeyCodes.at(name));
    ASSERT_NE(position, nullptr) << name;
    EXPECT_EQ(position->xkbName, xkbName) << name;
  }
}

// Code 0 is a real key ("a"), so an unknown name has to give an empty optional rather than 0.
// Spaces are not trimmed, and modifier names such as "shift" are not keys here.
TEST(KeyNames, ResolvesCaseInsensitivelyAndNothingElse) {
  struct Case {
    const char *name;
    std::optional<std::uint16_t> code;
  };
  const Case cases[] = {
      {"return", 36},
      {"Return", 36},
      {"RETURN", 36},
      {"enter", 36},
      {"F1", 122},
      {"f5", 96},
      {"a", 0},
      {"y", 16},
      {"grave", 50},
      {"forwarddelete", 117},
      {"0", 29},
      {"\xE2\x84\xAA", 40}, // KELVIN SIGN lower-cases to "k"
      {" return", std::nullopt},
      {"kp_enter", std::nullopt},
      {"shift", std::nullopt},
      {"f13", std::nullopt},
      {"", std::nullopt},
      {"cmd", std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(resolveKey(c.name), c.code) << c.name;
}

// Flags are combined with OR, so "cmd", "command" and "meta" together still give one Command flag.
// An unknown name is skipped without spoiling the others: "hyper", "capslock" and "ctrl" give
// Control alone. Absent and empty lists both mean no modifiers.
TEST(ModifierFlags, CombinesRecognisedNamesAndSkipsTheRest) {
  using Names = std::optional<std::vector<std::string>>;
  struct Case {
    Names names;
    std::uint64_t mask;
  };
  const Case cases[] = {
      {std::nullopt, 0},
      {std::vector<std::string>{}, 0},
      {std::vector<std::string>{"Cmd", "SHIFT"}, kFlagCommand | kFlagShift},
      {std::vector<std::string>{"cmd", "command", "meta"}, kFlagCommand},
      {std::vector<std::string>{"hyper", "capslock", "ctrl"}, kFlagControl},
      {std::vector<std::string>{"alt", "Option", "control", "fn", "FUNCTION"},
       kFlagAlternate | kFlagControl | kFlagSecondaryFn},
      {std::vector<std::string>{"cmd ", " shift", ""}, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(modifierFlags(c.names), c.mask);
}

TEST(Lowercase, UsesTheUnicodeDefaultMapping) {
  EXPECT_EQ(lowercase("ÄÖÜ Straße İ"), "äöü straße i\xCC\x87");
  EXPECT_EQ(lowercase("ABC-xyz_09"), "abc-xyz_09");
}

} // namespace
} // namespace quillmar::input

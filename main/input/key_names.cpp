// The key-name table and the modifier flags.
#include "main/input/key_names.h"

#include <array>
#include <utility>

#include <QString>

#include "main/platform/keys.h"

namespace quillmar::input {

namespace {

using platform::Key;

// One accepted spelling of a key. Rows may share a key, but each name must be unique and lower
// case: resolveKey lower-cases its input before the lookup, so a row with a capital letter could
// never match.
struct KeyName {
  std::string_view name;
  Key key;
};

// The host's words for the physical keys, aliases included: each names one key of platform::Key.
constexpr auto kKeyTable = std::to_array<KeyName>({
    // editing and navigation
    {"return", Key::Return},
    {"enter", Key::Return},
    {"tab", Key::Tab},
    {"space", Key::Space},
    {"delete", Key::Delete},
    {"backspace", Key::Delete},
    {"escape", Key::Escape},
    {"esc", Key::Escape},
    {"forwarddelete", Key::ForwardDelete},
    {"left", Key::Left},
    {"right", Key::Right},
    {"down", Key::Down},
    {"up", Key::Up},
    {"home", Key::Home},
    {"end", Key::End},
    {"pageup", Key::PageUp},
    {"pagedown", Key::PageDown},
    // function keys
    {"f1", Key::F1},
    {"f2", Key::F2},
    {"f3", Key::F3},
    {"f4", Key::F4},
    {"f5", Key::F5},
    {"f6", Key::F6},
    {"f7", Key::F7},
    {"f8", Key::F8},
    {"f9", Key::F9},
    {"f10", Key::F10},
    {"f11", Key::F11},
    {"f12", Key::F12},
    // letters
    {"a", Key::A},
    {"b", Key::B},
    {"c", Key::C},
    {"d", Key::D},
    {"e", Key::E},
    {"f", Key::F},
    {"g", Key::G},
    {"h", Key::H},
    {"i", Key::I},
    {"j", Key::J},
    {"k", Key::K},
    {"l", Key::L},
    {"m", Key::M},
    {"n", Key::N},
    {"o", Key::O},
    {"p", Key::P},
    {"q", Key::Q},
    {"r", Key::R},
    {"s", Key::S},
    {"t", Key::T},
    {"u", Key::U},
    {"v", Key::V},
    {"w", Key::W},
    {"x", Key::X},
    {"y", Key::Y},
    {"z", Key::Z},
    // digits
    {"0", Key::Digit0},
    {"1", Key::Digit1},
    {"2", Key::Digit2},
    {"3", Key::Digit3},
    {"4", Key::Digit4},
    {"5", Key::Digit5},
    {"6", Key::Digit6},
    {"7", Key::Digit7},
    {"8", Key::Digit8},
    {"9", Key::Digit9},
    // punctuation
    {"minus", Key::Minus},
    {"equal", Key::Equal},
    {"leftbracket", Key::LeftBracket},
    {"rightbracket", Key::RightBracket},
    {"backslash", Key::Backslash},
    {"semicolon", Key::Semicolon},
    {"quote", Key::Quote},
    {"comma", Key::Comma},
    {"period", Key::Period},
    {"slash", Key::Slash},
    {"grave", Key::Grave},
});

struct ModifierName {
  std::string_view name;
  std::uint64_t flag;
};

// Scanned row by row in modifierFlags, so names must be lower case here too. Aliases carry the
// same flag, and naming a modifier twice sets the same bits again.
constexpr auto kModifierTable = std::to_array<ModifierName>({
    {"cmd", kFlagCommand},
    {"command", kFlagCommand},
    {"meta", kFlagCommand},
    {"shift", kFlagShift},
    {"alt", kFlagAlternate},
    {"option", kFlagAlternate},
    {"ctrl", kFlagControl},
    {"control", kFlagControl},
    {"fn", kFlagSecondaryFn},
    {"function", kFlagSecondaryFn},
});

std::unordered_map<std::string, std::uint16_t> buildKeyCodes() {
  std::unordered_map<std::string, std::uint16_t> map;
  map.reserve(kKeyTable.size());
  // emplace keeps the first entry for a name, so a duplicate row added later in the table would be
  // dropped silently.
  for (const KeyName &k : kKeyTable)
    map.emplace(std::string(k.name), platform::keyCode(k.key));
  return map;
}

// Every byte of a multi-byte UTF-8 sequence is 0x80 or above, so one pass over the bytes is
// enough. The cast matters where char is signed, since such bytes would otherwise compare as
// negative. Empty text counts as ASCII.
bool isAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80)
      return false;
  return true;
}

} // namespace

// Filled during dynamic initialisation. The order relative to other source files is unspecified,
// so their static initialisers must not call resolveKey.
const std::unordered_map<std::string, std::uint16_t> kKeyCodes = buildKeyCodes();

std::string lowercase(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    // Shifts only A to Z: 'Q' is 81, and 81 - 65 + 97 gives 113, 'q'. Digits and punctuation pass
    // through unchanged.
    for (char &c : out)
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // Non-ASCII text needs real case mapping, which can change the byte length, so the result is
  // built from the converted array's own size.
  const QByteArray lowered = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toUtf8();
  return std::string(lowered.constData(), static_cast<std::size_t>(lowered.size()));
}

std::uint64_t modifierFlags(const std::optional<std::vector<std::string>> &names) {
  std::uint64_t mask = 0;
  if (!names)
    return mask;
  // Each name ORs in its bits: "Cmd", "SHIFT" and "command" give kFlagCommand | kFlagShift.
  for (const std::string &name : *names) {
    const std::string lowered = lowercase(name);
    for (const ModifierName &m : kModifierTable)
      if (lowered == m.name)
        mask |= m.flag;
  }
  return mask;
}

// "ESC" becomes "esc" and finds Key::Escape's code. Nothing is trimmed, so " esc" finds nothing.
// Callers must test the optional itself, not the number, to tell a miss from a code.
std::optional<std::uint16_t> resolveKey(std::string_view name) {
  const auto it = kKeyCodes.find(lowercase(name));
  if (it == kKeyCodes.end())
    return std::nullopt;
  return it->second;
}

} // namespace quillmar::input

// The key-name table and the modifier flags.
#include "main/input/key_names.h"

#include <array>
#include <utility>

#include <QString>

namespace quillmar::input {

namespace {

struct KeyName {
  std::string_view name;
  std::uint16_t code;
};

constexpr std::array<KeyName, 76> kKeyTable = {{
    // editing and navigation
    {"return", 36},
    {"enter", 36},
    {"tab", 48},
    {"space", 49},
    {"delete", 51},
    {"backspace", 51},
    {"escape", 53},
    {"esc", 53},
    {"forwarddelete", 117},
    {"left", 123},
    {"right", 124},
    {"down", 125},
    {"up", 126},
    {"home", 115},
    {"end", 119},
    {"pageup", 116},
    {"pagedown", 121},
    // function keys
    {"f1", 122},
    {"f2", 120},
    {"f3", 99},
    {"f4", 118},
    {"f5", 96},
    {"f6", 97},
    {"f7", 98},
    {"f8", 100},
    {"f9", 101},
    {"f10", 109},
    {"f11", 103},
    {"f12", 111},
    // letters
    {"a", 0},
    {"b", 11},
    {"c", 8},
    {"d", 2},
    {"e", 14},
    {"f", 3},
    {"g", 5},
    {"h", 4},
    {"i", 34},
    {"j", 38},
    {"k", 40},
    {"l", 37},
    {"m", 46},
    {"n", 45},
    {"o", 31},
    {"p", 35},
    {"q", 12},
    {"r", 15},
    {"s", 1},
    {"t", 17},
    {"u", 32},
    {"v", 9},
    {"w", 13},
    {"x", 7},
    {"y", 16},
    {"z", 6},
    // digits
    {"0", 29},
    {"1", 18},
    {"2", 19},
    {"3", 20},
    {"4", 21},
    {"5", 23},
    {"6", 22},
    {"7", 26},
    {"8", 28},
    {"9", 25},
    // punctuation
    {"minus", 27},
    {"equal", 24},
    {"leftbracket", 33},
    {"rightbracket", 30},
    {"backslash", 42},
    {"semicolon", 41},
    {"quote", 39},
    {"comma", 43},
    {"period", 47},
    {"slash", 44},
    {"grave", 50},
}};

struct ModifierName {
  std::string_view name;
  std::uint64_t flag;
};

constexpr std::array<ModifierName, 10> kModifierTable = {{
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
}};

std::unordered_map<std::string, std::uint16_t> buildKeyCodes() {
  std::unordered_map<std::string, std::uint16_t> map;
  map.reserve(kKeyTable.size());
  for (const KeyName &k : kKeyTable)
    map.emplace(std::string(k.name), k.code);
  return map;
}

bool isAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80)
      return false;
  return true;
}

} // namespace

const std::unordered_map<std::string, std::uint16_t> kKeyCodes = buildKeyCodes();

std::string lowercase(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (char &c : out)
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  const QByteArray lowered = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toUtf8();
  return std::string(lowered.constData(), static_cast<std::size_t>(lowered.size()));
}

std::uint64_t modifierFlags(const std::optional<std::vector<std::string>> &names) {
  std::uint64_t mask = 0;
  if (!names)
    return mask;
  for (const std::string &name : *names) {
    const std::string lowered = lowercase(name);
    for (const ModifierName &m : kModifierTable)
      if (lowered == m.name)
        mask |= m.flag;
  }
  return mask;
}

std::optional<std::uint16_t> resolveKey(std::string_view name) {
  const auto it = kKeyCodes.find(lowercase(name));
  if (it == kKeyCodes.end())
    return std::nullopt;
  return it->second;
}

} // namespace quillmar::input

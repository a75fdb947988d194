// Reading "ctrl+shift+t" and the X keysym names onto the key table and the modifier names.
#include "main/mcp/key_chord.h"

#include <array>
#include <utility>

#include "main/input/key_names.h"

namespace quillmar::mcp {

namespace {

// Keysym names (lower-cased) whose key-table name is spelled differently. "delete" is the
// forward-delete key here, as in the keysyms, not the key table's backspace.
constexpr auto kKeysymAliases = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"delete", "forwarddelete"},
    {"page_up", "pageup"},
    {"prior", "pageup"},
    {"page_down", "pagedown"},
    {"next", "pagedown"},
    {"kp_enter", "return"},
    {"linefeed", "return"},
    {"iso_left_tab", "tab"},
    {"bracketleft", "leftbracket"},
    {"bracketright", "rightbracket"},
    {"apostrophe", "quote"},
    {"equals", "equal"},
    {"dash", "minus"},
    {"-", "minus"},
    {"=", "equal"},
    {"[", "leftbracket"},
    {"]", "rightbracket"},
    {"\\", "backslash"},
    {";", "semicolon"},
    {"'", "quote"},
    {",", "comma"},
    {".", "period"},
    {"/", "slash"},
    {"`", "grave"},
});

constexpr auto kModifierNames = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"ctrl", "ctrl"},     {"control", "ctrl"},  {"control_l", "ctrl"}, {"control_r", "ctrl"}, {"shift", "shift"},
    {"shift_l", "shift"}, {"shift_r", "shift"}, {"alt", "alt"},        {"alt_l", "alt"},      {"alt_r", "alt"},
    {"option", "alt"},    {"super", "cmd"},     {"super_l", "cmd"},    {"super_r", "cmd"},    {"win", "cmd"},
    {"windows", "cmd"},   {"meta", "cmd"},      {"cmd", "cmd"},        {"command", "cmd"},
});

// The key table's name for a keysym or key-table name, or "" when there is none.
std::string keyName(std::string_view name) {
  std::string lowered = input::lowercase(name);
  for (const auto &[keysym, key] : kKeysymAliases)
    if (lowered == keysym)
      return std::string(key);
  return input::resolveKey(lowered) ? lowered : std::string();
}

std::variant<KeyChord, std::string> parseChord(std::string_view chord) {
  KeyChord parsed;
  // The last part is the key; a '+' at the very end is part of it only when nothing else is.
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = chord.find('+', start);
    const std::string_view part = chord.substr(start, plus == std::string_view::npos ? plus : plus - start);
    if (plus == std::string_view::npos) {
      parsed.key = keyName(part);
      if (parsed.key.empty())
        return "unknown_key:" + std::string(part);
      return parsed;
    }
    const std::string modifier = modifierName(part);
    if (modifier.empty())
      return "unknown_key:" + std::string(part);
    parsed.modifiers.push_back(modifier);
    start = plus + 1;
  }
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

} // namespace

std::string modifierName(std::string_view name) {
  const std::string lowered = input::lowercase(name);
  for (const auto &[alias, modifier] : kModifierNames)
    if (lowered == alias)
      return std::string(modifier);
  return {};
}

std::variant<std::vector<KeyChord>, std::string> parseKeyChords(std::string_view text) {
  std::vector<KeyChord> chords;
  std::size_t i = 0;
  while (i < text.size()) {
    if (isBlank(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !isBlank(text[end]))
      ++end;
    auto chord = parseChord(text.substr(i, end - i));
    if (auto *error = std::get_if<std::string>(&chord))
      return std::move(*error);
    chords.push_back(std::get<KeyChord>(std::move(chord)));
    i = end;
  }
  if (chords.empty())
    return std::string("missing_key");
  return chords;
}

} // namespace quillmar::mcp

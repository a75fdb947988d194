// The mixed text typed by the keyboard tests and the typing benchmark, the same on every run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillmar::testing {

// `characters` characters of words in ASCII, Latin-1 and characters that no usual keymap holds
// (more distinct ones than a server has spare keycodes), with spaces, tabs and a line feed
// about every 60 characters. UTF-8.
inline std::string mixedText(std::size_t characters = 2000) {
  const std::vector<std::string> pieces = {
      "the",   "quick", "brown", "fox",  "jumps", "over",  "lazy",  "dog", "Typing", "42", "x=y+1;", "(a,b)",
      "#!?",   "~`^",   "@home", "100%", "[ok]",  "{}",    "<tag>", "a|b", "\"q\"",  "'s", "_-_",    "café",
      "naïve", "Ölçü",  "ß",     "Æble", "ñ",     "¿qué?", "±½",    "©®",  "×÷",     "µ¶", "€",      "→",
      "←",     "↑",     "↓",     "✓",    "★",     "♥",     "αβγ",   "δλ",  "πΩ",     "жщ", "яю",     "漢字",
      "日本",  "語",    "中文",  "한국", "어",    "😀",     "🎉",     "🚀",   "‰",      "•",  "…",      "—",
      "“”",    "ŁŹ",    "ěř",    "ğış",  "ő",     "ŷ",     "₂",
  };
  std::string out;
  std::uint32_t state = 12345;
  std::size_t count = 0, line = 0;
  const auto add = [&](const std::string &s) {
    for (const char c : s)
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
        ++count;
        ++line;
      }
    out += s;
  };
  while (count < characters) {
    state = state * 1103515245U + 12345U;
    const std::string &piece = pieces[(state >> 8) % pieces.size()];
    std::size_t length = 0;
    for (const char c : piece)
      length += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (count + length + 1 > characters) {
      while (count < characters)
        add("z");
      break;
    }
    add(piece);
    if (line > 60) {
      add("\n");
      line = 0;
    } else {
      add((state >> 20) % 11 == 0 ? "\t" : " ");
    }
  }
  return out;
}

} // namespace quillmar::testing

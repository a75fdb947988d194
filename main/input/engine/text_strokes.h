// Text chunks turned into the keystrokes that type them, across chunk boundaries, and their keysyms.
#pragma once

#include <string_view>
#include <vector>

#include "main/platform/input_device.h"

namespace quillmar::input {

// One keystroke of typed text: a character typed by its keysym, or one of the keys that
// clients read as a control character.
struct TextStroke {
  enum class Kind { Character, Return, Tab, BackSpace, Escape, Delete };
  Kind kind = Kind::Character;
  char32_t character = 0; // Character only
  bool operator==(const TextStroke &) const = default;
};

// Decodes UTF-16 chunks in order. "\n", "\r" and "\r\n" are one Return, also when the CR ends
// one chunk and the LF starts the next; a surrogate pair cut by a chunk boundary is one
// character; the other C0 and C1 controls and lone surrogates have no key and are dropped.
class TextStrokes {
public:
  // Appends the strokes of `chunk` to `out`.
  void feed(std::u16string_view chunk, std::vector<TextStroke> &out);

  // Forgets a pending half pair or CR: the text has ended.
  void reset() {
    pendingHigh_ = 0;
    afterCarriageReturn_ = false;
  }

private:
  char16_t pendingHigh_ = 0;
  bool afterCarriageReturn_ = false;
};

// The keystroke that types `stroke`: its keysym (0 for a character without one) and, for a
// character, the character.
platform::Keystroke keystrokeFor(const TextStroke &stroke);

} // namespace quillmar::input

// Decoding typed text into keystrokes.
#include "main/input/engine/text_strokes.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

namespace quillmar::input {

namespace {

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

} // namespace

// Both state members outlive the call, so chunks must arrive in text order; a high surrogate
// ending a chunk yields nothing until the next feed, and reset discards it.
void TextStrokes::feed(std::u16string_view chunk, std::vector<TextStroke> &out) {
  using Kind = TextStroke::Kind;
  for (const char16_t u : chunk) {
    if (pendingHigh_ != 0) {
      const char16_t high = pendingHigh_;
      pendingHigh_ = 0;
      if (isLow(u)) {
        // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600.
        out.push_back({Kind::Character, 0x10000 + ((char32_t(high) - 0xD800) << 10) + (char32_t(u) - 0xDC00)});
        continue;
      }
      // A lone high surrogate has no character: it is dropped and `u` stands on its own.
    }
    const bool lineFeedAfterCr = u == u'\n' && afterCarriageReturn_;
    // Updated before the skip below, so an LF clears the flag even when it is swallowed: "\r\n\n"
    // gives two Returns, not one.
    afterCarriageReturn_ = u == u'\r';
    if (lineFeedAfterCr)
      continue;
    if (isHigh(u)) {
      pendingHigh_ = u;
      continue;
    }
    switch (u) {
    case u'\n':
    case u'\r':
      out.push_back({Kind::Return, 0});
      continue;
    case u'\t':
      out.push_back({Kind::Tab, 0});
      continue;
    case u'\b':
      out.push_back({Kind::BackSpace, 0});
      continue;
    case 0x1B:
      out.push_back({Kind::Escape, 0});
      continue;
    case 0x7F:
      out.push_back({Kind::Delete, 0});
      continue;
    default:
      break;
    }
    // Must follow the switch, which has already taken the controls that have keys; a low surrogate
    // reaching here had no high one before it.
    if (u < 0x20 || (u >= 0x80 && u <= 0x9F) || isLow(u))
      continue;
    out.push_back({Kind::Character, u});
  }
}

platform::Keystroke keystrokeFor(const TextStroke &stroke) {
  switch (stroke.kind) {
  case TextStroke::Kind::Return:
    return {XKB_KEY_Return, 0};
  case TextStroke::Kind::Tab:
    return {XKB_KEY_Tab, 0};
  case TextStroke::Kind::BackSpace:
    return {XKB_KEY_BackSpace, 0};
  case TextStroke::Kind::Escape:
    return {XKB_KEY_Escape, 0};
  case TextStroke::Kind::Delete:
    return {XKB_KEY_Delete, 0};
  case TextStroke::Kind::Character:
    // The character travels along even when the keysym is 0, so it is not lost.
    return {xkb_utf32_to_keysym(stroke.character), stroke.character};
  }
  return {};
}

} // namespace quillmar::input

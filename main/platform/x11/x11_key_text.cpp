// Decoding typed text into keystrokes.
#include "main/platform/x11/x11_key_text.h"

namespace quillmar::platform::x11 {

namespace {

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

} // namespace

void TextStrokes::feed(std::u16string_view chunk, std::vector<TextStroke> &out) {
  using Kind = TextStroke::Kind;
  for (const char16_t u : chunk) {
    if (pendingHigh_ != 0) {
      const char16_t high = pendingHigh_;
      // Cleared before the test, so that after a lone high surrogate a second one can become
      // pending itself and still find its low half.
      pendingHigh_ = 0;
      if (isLow(u)) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        out.push_back({Kind::Character, 0x10000 + ((char32_t(high) - 0xD800) << 10) + (char32_t(u) - 0xDC00)});
        continue;
      }
      // A lone high surrogate has no character: it is dropped and `u` stands on its own.
    }
    // Read before the next line overwrites the flag; a skipped LF clears it, so "\r\n\n" is two
    // Returns.
    const bool lineFeedAfterCr = u == u'\n' && afterCarriageReturn_;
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
    // Only low surrogates need a test here, since a high one was kept pending above.
    if (u < 0x20 || (u >= 0x80 && u <= 0x9F) || isLow(u))
      continue;
    out.push_back({Kind::Character, u});
  }
}

} // namespace quillmar::platform::x11

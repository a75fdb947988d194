// UTF-8 repair and trimming of request lines.
#include "main/service/text.h"

#include <cstdint>

namespace quillmar::service {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of `s`, or, when it is ill-formed, the
// negated length of its maximal subpart (at least 1), as Unicode's replacement practice counts.
int sequenceLength(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(0);
  if (b0 < 0x80)
    return 1;
  int need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0)
      lo = 0xA0;
    if (b0 == 0xED)
      hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0)
      lo = 0x90;
    if (b0 == 0xF4)
      hi = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i <= need; ++i) {
    const auto idx = static_cast<std::size_t>(i);
    if (idx >= s.size())
      return -i;
    const std::uint8_t b = byte(idx);
    if (b < lo || b > hi)
      return -i;
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

// The code point of the valid sequence at `s` that is `len` bytes long.
char32_t decodeAt(std::string_view s, int len) {
  auto b = [&](int i) { return static_cast<char32_t>(static_cast<std::uint8_t>(s[static_cast<std::size_t>(i)])); };
  switch (len) {
  case 1:
    return b(0);
  case 2:
    return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  case 3:
    return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  default:
    return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool isTrimmed(char32_t c) {
  switch (c) {
  case 0x09:
  case 0x0A:
  case 0x0B:
  case 0x0C:
  case 0x0D:
  case 0x20:
  case 0x85:
  case 0xA0:
  case 0x1680:
  case 0x202F:
  case 0x205F:
  case 0x3000:
  case 0x2028:
  case 0x2029:
    return true;
  default:
    return c >= 0x2000 && c <= 0x200A;
  }
}

// Byte length of the code point that ends at `end` in valid UTF-8.
std::size_t lastLength(std::string_view s, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80)
    --start;
  return end - start;
}

} // namespace

std::string repairUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII are the common case: copy them in one go.
    std::size_t j = i;
    while (j < bytes.size() && static_cast<std::uint8_t>(bytes[j]) < 0x80)
      ++j;
    out.append(bytes.substr(i, j - i));
    i = j;
    if (i == bytes.size())
      break;
    const int len = sequenceLength(bytes.substr(i));
    if (len > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(len)));
      i += static_cast<std::size_t>(len);
    } else {
      out.append(kReplacement);
      i += static_cast<std::size_t>(-len);
    }
  }
  return out;
}

std::string_view trimLine(std::string_view line) {
  std::size_t begin = 0;
  while (begin < line.size()) {
    const int len = sequenceLength(line.substr(begin));
    if (len <= 0 || !isTrimmed(decodeAt(line.substr(begin), len)))
      break;
    begin += static_cast<std::size_t>(len);
  }
  std::size_t end = line.size();
  while (end > begin) {
    const std::size_t len = lastLength(line, end);
    const std::string_view last = line.substr(end - len, len);
    if (sequenceLength(last) != static_cast<int>(len) || !isTrimmed(decodeAt(last, static_cast<int>(len))))
      break;
    end -= len;
  }
  return line.substr(begin, end - begin);
}

} // namespace quillmar::service

// The row conversion with SSSE3's byte shuffle where the processor has it, words elsewhere.
#include "main/platform/pixel_rows.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#define QUILLMAR_ROWS_SSSE3 1
#include <tmmintrin.h>
#endif

namespace quillmar::platform {

namespace {

#if QUILLMAR_ROWS_SSSE3
// Four pixels a load, more than ten times faster here than the words below. Each store writes
// four bytes past the twelve it fills, so the last pixels are left to the caller: the count done.
__attribute__((target("ssse3"))) std::size_t
rgbFrom32Ssse3(const std::uint8_t *__restrict in, std::uint8_t *__restrict out, std::size_t pixels, bool redFirst) {
  const __m128i order = redFirst ? _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1)
                                 : _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  std::size_t x = 0;
  for (; x + 6 <= pixels; x += 4, in += 16, out += 12)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                     _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)), order));
  return x;
}
#endif

} // namespace

void rgbFrom32(const std::uint8_t *__restrict in, std::uint8_t *__restrict out, std::size_t pixels, bool redFirst) {
  std::size_t x = 0;
#if QUILLMAR_ROWS_SSSE3
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) {
    x = rgbFrom32Ssse3(in, out, pixels, redFirst);
    in += 4 * x;
    out += 3 * x;
  }
#endif
  const int red = redFirst ? 0 : 2, blue = 2 - red;
  // Four pixels at a time as three 32-bit words, on a little-endian machine.
  for (; std::endian::native == std::endian::little && !redFirst && x + 4 <= pixels; x += 4, in += 16, out += 12) {
    std::uint32_t p[4];
    std::memcpy(p, in, 16);
    const auto rgb = [](std::uint32_t v) { return (v >> 16 & 0xFF) | (v & 0xFF00) | (v & 0xFF) << 16; };
    const std::uint32_t a = rgb(p[0]), b = rgb(p[1]), c = rgb(p[2]), d = rgb(p[3]);
    const std::uint32_t words[3] = {a | b << 24, b >> 8 | c << 16, c >> 16 | d << 8};
    std::memcpy(out, words, 12);
  }
  for (; x < pixels; ++x, in += 4, out += 3) {
    out[0] = in[red];
    out[1] = in[1];
    out[2] = in[blue];
  }
}

} // namespace quillmar::platform

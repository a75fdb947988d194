// Unfiltering, in place, with the previous (already unfiltered) row: the vector code where the
// processor has SSE2, byte by byte elsewhere.
#include "main/hashing/png_unfilter.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#define QUILLMAR_PNG_SSE2 1
#include <emmintrin.h>
#include <smmintrin.h>
#endif

namespace quillmar::hashing::png {

namespace {

#if QUILLMAR_PNG_SSE2

// One pixel (1 to 8 bytes) in the low lanes of a register; the lanes past it hold bytes of the
// next pixels, which are never stored.
template <int Bpp> __m128i loadPixel(const std::uint8_t *p) {
  if constexpr (Bpp > 4) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
  } else {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(static_cast<int>(v));
  }
}
template <int Bpp> void storePixel(std::uint8_t *p, __m128i v) {
  if constexpr (Bpp > 4) {
    std::uint8_t bytes[8];
    _mm_storel_epi64(reinterpret_cast<__m128i *>(bytes), v);
    std::memcpy(p, bytes, Bpp);
  } else {
    const auto bits = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
    std::memcpy(p, &bits, Bpp);
  }
}

void unfilterUp(std::uint8_t *row, const std::uint8_t *prev, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(prev + i));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(row + i), _mm_add_epi8(a, b));
  }
  for (; i < n; ++i)
    row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
}

template <int Bpp> void unfilterSub(std::uint8_t *row, std::size_t n) {
  if constexpr (Bpp >= 3) {
    __m128i a = _mm_setzero_si128();
    for (std::size_t i = 0; i < n; i += Bpp) {
      a = _mm_add_epi8(loadPixel<Bpp>(row + i), a);
      storePixel<Bpp>(row + i, a);
    }
  } else {
    for (std::size_t i = Bpp; i < n; ++i)
      row[i] = static_cast<std::uint8_t>(row[i] + row[i - Bpp]);
  }
}

template <int Bpp> void unfilterAverage(std::uint8_t *row, const std::uint8_t *prev, std::size_t n) {
  if constexpr (Bpp >= 3) {
    const __m128i ones = _mm_set1_epi8(1);
    __m128i a = _mm_setzero_si128();
    for (std::size_t i = 0; i < n; i += Bpp) {
      const __m128i b = loadPixel<Bpp>(prev + i);
      // (a + b) / 2 rounded down: the rounded-up average less the odd bit.
      const __m128i average = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), ones));
      a = _mm_add_epi8(loadPixel<Bpp>(row + i), average);
      storePixel<Bpp>(row + i, a);
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned left = i >= Bpp ? row[i - Bpp] : 0u;
      row[i] = static_cast<std::uint8_t>(row[i] + ((left + prev[i]) >> 1));
    }
  }
}

// Paeth's predictor in 16-bit lanes: a left, b above, c above left. With pa = |b - c|,
// pb = |a - c| and pc = |a + b - 2c|: a when pa <= min(pb, pc), else b when pb <= pc, else c.
// Each pixel waits for the one to its left, so the time goes to the chain from `a` to the next
// `a`; it stays in 16-bit lanes throughout (the sum taken modulo 256 by a mask).
template <int Bpp> void unfilterPaeth(std::uint8_t *row, const std::uint8_t *prev, std::size_t n) {
  const __m128i zero = _mm_setzero_si128(), low = _mm_set1_epi16(0xFF);
  const auto absolute = [&](__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(zero, x)); };
  __m128i a = zero, c = zero;
  for (std::size_t i = 0; i < n; i += Bpp) {
    const __m128i b = _mm_unpacklo_epi8(loadPixel<Bpp>(prev + i), zero);
    const __m128i x = _mm_unpacklo_epi8(loadPixel<Bpp>(row + i), zero);
    const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c), bXorC = _mm_xor_si128(b, c);
    const __m128i pa = absolute(bc), pb = absolute(ac), pc = absolute(_mm_add_epi16(bc, ac));
    const __m128i bOrC = _mm_xor_si128(b, _mm_and_si128(bXorC, _mm_cmpgt_epi16(pb, pc)));
    const __m128i pickNotA = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
    const __m128i nearest = _mm_xor_si128(a, _mm_and_si128(_mm_xor_si128(a, bOrC), pickNotA));
    a = _mm_and_si128(_mm_add_epi16(x, nearest), low);
    storePixel<Bpp>(row + i, _mm_packus_epi16(a, a));
    c = b;
  }
}

// The same with SSSE3's absolute value and SSE4.1's blend, one instruction each: a shorter chain.
// `x` is the filtered pixel, a, b and c its neighbours, all in 16-bit lanes; gives the pixel.
__attribute__((target("ssse3,sse4.1"), always_inline)) inline __m128i paethSse41(__m128i x, __m128i a, __m128i b,
                                                                                 __m128i c) {
  const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
  const __m128i pa = _mm_abs_epi16(bc), pb = _mm_abs_epi16(ac), pc = _mm_abs_epi16(_mm_add_epi16(bc, ac));
  const __m128i bOrC = _mm_blendv_epi8(b, c, _mm_cmpgt_epi16(pb, pc));
  const __m128i nearest = _mm_blendv_epi8(a, bOrC, _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc)));
  return _mm_and_si128(_mm_add_epi16(x, nearest), _mm_set1_epi16(0xFF));
}

template <int Bpp>
__attribute__((target("ssse3,sse4.1"))) void unfilterPaethSse41(std::uint8_t *row, const std::uint8_t *prev,
                                                                std::size_t n) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, c = zero;
  for (std::size_t i = 0; i < n; i += Bpp) {
    const __m128i b = _mm_unpacklo_epi8(loadPixel<Bpp>(prev + i), zero);
    a = paethSse41(_mm_unpacklo_epi8(loadPixel<Bpp>(row + i), zero), a, b, c);
    storePixel<Bpp>(row + i, _mm_packus_epi16(a, a));
    c = b;
  }
}

// Two Paeth rows in step, `lower` right below `upper`: each pixel of the lower row takes the
// upper row's pixel above it straight from the register, and the two chains overlap.
template <int Bpp>
__attribute__((target("ssse3,sse4.1"))) void unfilterPaethPairSse41(std::uint8_t *upper, const std::uint8_t *prev,
                                                                    std::uint8_t *lower, std::size_t n) {
  const __m128i zero = _mm_setzero_si128();
  __m128i upperA = zero, upperC = zero, lowerA = zero, lowerC = zero;
  for (std::size_t i = 0; i < n; i += Bpp) {
    const __m128i b = _mm_unpacklo_epi8(loadPixel<Bpp>(prev + i), zero);
    const __m128i lowerX = _mm_unpacklo_epi8(loadPixel<Bpp>(lower + i), zero);
    upperA = paethSse41(_mm_unpacklo_epi8(loadPixel<Bpp>(upper + i), zero), upperA, b, upperC);
    storePixel<Bpp>(upper + i, _mm_packus_epi16(upperA, upperA));
    upperC = b;
    lowerA = paethSse41(lowerX, lowerA, upperA, lowerC);
    storePixel<Bpp>(lower + i, _mm_packus_epi16(lowerA, lowerA));
    lowerC = upperA;
  }
}

bool hasSse41() {
  static const bool has = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
  return has;
}

// The Paeth filter with the shortest chain the processor runs.
template <int Bpp> void unfilterPaethFastest(std::uint8_t *row, const std::uint8_t *prev, std::size_t n) {
  if (hasSse41())
    unfilterPaethSse41<Bpp>(row, prev, n);
  else
    unfilterPaeth<Bpp>(row, prev, n);
}

// Each 16-bit sample's two bytes swapped, from `row` into `out`.
void swapSamples(const std::uint8_t *row, std::uint8_t *out, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
  }
  for (; i + 1 < n; i += 2) {
    out[i] = row[i + 1];
    out[i + 1] = row[i];
  }
}

#else // no SSE2: the same filters byte by byte

void unfilterUp(std::uint8_t *row, const std::uint8_t *prev, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
}

template <int Bpp> void unfilterSub(std::uint8_t *row, std::size_t n) {
  for (std::size_t i = Bpp; i < n; ++i)
    row[i] = static_cast<std::uint8_t>(row[i] + row[i - Bpp]);
}

template <int Bpp> void unfilterAverage(std::uint8_t *row, const std::uint8_t *prev, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned left = i >= Bpp ? row[i - Bpp] : 0u;
    row[i] = static_cast<std::uint8_t>(row[i] + ((left + prev[i]) >> 1));
  }
}

// Paeth's predictor: a left, b above, c above left; the nearest of the three to a + b - c,
// ties going to a, then b.
template <int Bpp> void unfilterPaeth(std::uint8_t *row, const std::uint8_t *prev, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const int a = i >= Bpp ? row[i - Bpp] : 0, b = prev[i], c = i >= Bpp ? prev[i - Bpp] : 0;
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int nearest = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    row[i] = static_cast<std::uint8_t>(row[i] + nearest);
  }
}

template <int Bpp> void unfilterPaethFastest(std::uint8_t *row, const std::uint8_t *prev, std::size_t n) {
  unfilterPaeth<Bpp>(row, prev, n);
}

void swapSamples(const std::uint8_t *row, std::uint8_t *out, std::size_t n) {
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    out[i] = row[i + 1];
    out[i + 1] = row[i];
  }
}
#endif

template <int Bpp> bool unfilterAs(int filter, std::uint8_t *row, const std::uint8_t *prev, std::size_t n) {
  switch (filter) {
  case 0:
    return true;
  case 1:
    unfilterSub<Bpp>(row, n);
    return true;
  case 2:
    unfilterUp(row, prev, n);
    return true;
  case 3:
    unfilterAverage<Bpp>(row, prev, n);
    return true;
  case 4:
    unfilterPaethFastest<Bpp>(row, prev, n);
    return true;
  default:
    return false;
  }
}

} // namespace

#if QUILLMAR_PNG_SSE2

bool unfilterPaethPair(int bpp, std::uint8_t *upper, const std::uint8_t *prev, std::uint8_t *lower, std::size_t n) {
  if (!hasSse41())
    return false;
  switch (bpp) {
  case 1:
    unfilterPaethPairSse41<1>(upper, prev, lower, n);
    break;
  case 2:
    unfilterPaethPairSse41<2>(upper, prev, lower, n);
    break;
  case 3:
    unfilterPaethPairSse41<3>(upper, prev, lower, n);
    break;
  case 4:
    unfilterPaethPairSse41<4>(upper, prev, lower, n);
    break;
  case 6:
    unfilterPaethPairSse41<6>(upper, prev, lower, n);
    break;
  default:
    unfilterPaethPairSse41<8>(upper, prev, lower, n);
    break;
  }
  return true;
}

#else

// Two Paeth rows in step are a gain of the vector code only.
bool unfilterPaethPair(int, std::uint8_t *, const std::uint8_t *, std::uint8_t *, std::size_t) { return false; }

#endif

bool unfilter(int bpp, int filter, std::uint8_t *row, const std::uint8_t *prev, std::size_t n) {
  switch (bpp) {
  case 1:
    return unfilterAs<1>(filter, row, prev, n);
  case 2:
    return unfilterAs<2>(filter, row, prev, n);
  case 3:
    return unfilterAs<3>(filter, row, prev, n);
  case 4:
    return unfilterAs<4>(filter, row, prev, n);
  case 6:
    return unfilterAs<6>(filter, row, prev, n);
  default:
    return unfilterAs<8>(filter, row, prev, n);
  }
}

void samplesToNative(const std::uint8_t *row, std::uint8_t *out, std::size_t n) {
  if constexpr (std::endian::native == std::endian::big) {
    std::memcpy(out, row, n);
    return;
  }
  swapSamples(row, out, n);
}

} // namespace quillmar::hashing::png

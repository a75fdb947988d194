// The area filter, the pointer's compositing and the image's hash through hashing's thumbnail.
#include "main/capture/image.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "main/hashing/thumbnail.h"

#if defined(__SSE2__)
#define QUILLMAR_CAPTURE_SSE2 1
#include <emmintrin.h>
#endif

namespace quillmar::capture {

Size fitSize(Size native, std::optional<std::int64_t> maxWidth, std::optional<std::int64_t> maxHeight) {
  double factor = 1.0;
  if (maxWidth && *maxWidth < native.width)
    factor = std::min(factor, static_cast<double>(*maxWidth) / native.width);
  if (maxHeight && *maxHeight < native.height)
    factor = std::min(factor, static_cast<double>(*maxHeight) / native.height);
  if (factor >= 1.0)
    return native;
  const auto side = [&](int n, std::optional<std::int64_t> limit) {
    int v = std::max(1, static_cast<int>(std::lround(n * factor)));
    if (limit)
      v = static_cast<int>(std::min<std::int64_t>(v, std::max<std::int64_t>(1, *limit)));
    return std::min(v, n);
  };
  return {side(native.width, maxWidth), side(native.height, maxHeight)};
}

namespace {

// Where each input position of one axis goes: input pixel i covers [out * i, out * i + out) and
// output pixel b covers [in * b, in * b + in) on a common integer axis, so an input pixel falls
// into at most two output pixels (out <= in), the first with `weight` and the next with
// out - weight.
struct Split {
  int bin;
  std::uint32_t weight;
};

std::vector<Split> splits(int in, int out) {
  std::vector<Split> result(static_cast<std::size_t>(in));
  for (int i = 0; i < in; ++i) {
    const std::int64_t start = std::int64_t{out} * i;
    const auto bin = static_cast<int>(start / in);
    const std::int64_t binEnd = std::int64_t{in} * (bin + 1);
    result[static_cast<std::size_t>(i)] = {bin,
                                           static_cast<std::uint32_t>(std::min<std::int64_t>(out, binEnd - start))};
  }
  return result;
}

} // namespace

namespace {

// Division by a fixed denominator through a multiplication: floor(n / d) for n below 2^50, the
// quotient estimated in double precision and then corrected by one step either way (the
// estimate's error stays well below 1).
class Divider {
public:
  explicit Divider(std::uint64_t d) : d_(d), inverse_(1.0 / static_cast<double>(d)) {}
  std::uint64_t operator()(std::uint64_t n) const {
    // Signed conversions: the unsigned ones cost branches, and n stays far below 2^63.
    auto q = static_cast<std::uint64_t>(
        static_cast<std::int64_t>(static_cast<double>(static_cast<std::int64_t>(n)) * inverse_));
    q -= static_cast<std::uint64_t>(q * d_ > n);
    q += static_cast<std::uint64_t>((q + 1) * d_ <= n);
    return q;
  }

private:
  std::uint64_t d_;
  double inverse_;
};

// The vertical pass: one input row's samples into the two output rows it falls into.
template <typename Sum>
void addRow(const std::uint8_t *__restrict in, std::size_t n, std::uint32_t v0, std::uint32_t v1,
            Sum *__restrict current, Sum *__restrict next) {
  for (std::size_t i = 0; i < n; ++i) {
    current[i] += static_cast<Sum>(v0 * in[i]);
    next[i] += static_cast<Sum>(v1 * in[i]);
  }
}

// The horizontal taps of every output pixel: the input pixels [first, first + count) with
// their weights, flattened, so that each output pixel is summed in registers.
struct Taps {
  std::vector<std::uint32_t> first, offset; // per output pixel; offset has one more entry
  std::vector<std::uint32_t> weight;
};

Taps tapsOf(const std::vector<Split> &columns, int outW) {
  Taps taps;
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> bins(static_cast<std::size_t>(outW));
  const auto whole = static_cast<std::uint32_t>(outW);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Split &s = columns[i];
    bins[static_cast<std::size_t>(s.bin)].emplace_back(static_cast<std::uint32_t>(i), s.weight);
    if (s.weight < whole)
      bins[static_cast<std::size_t>(s.bin) + 1].emplace_back(static_cast<std::uint32_t>(i), whole - s.weight);
  }
  taps.offset.push_back(0);
  for (const auto &bin : bins) {
    taps.first.push_back(bin.front().first);
    for (const auto &tap : bin)
      taps.weight.push_back(tap.second);
    taps.offset.push_back(static_cast<std::uint32_t>(taps.weight.size()));
  }
  return taps;
}

// Rows first: each input row is added into the (at most two) output rows it falls into, at
// full width; each finished output row is then summed across by its taps and divided.
template <typename Sum> void shrinkWith(const platform::RgbImage &image, platform::RgbImage &result) {
  const int inH = image.height, outW = result.width, outH = result.height;
  const Taps taps = tapsOf(splits(image.width, outW), outW);
  const std::vector<Split> rows = splits(inH, outH);
  const std::size_t inLength = image.stride();
  // The vertical sums of the two output rows the input row falls into (each at most
  // inH * 255, times outW once summed across).
  std::vector<Sum> current(inLength), next(inLength);
  const std::uint64_t denominator =
      std::uint64_t{static_cast<std::uint32_t>(image.width)} * static_cast<std::uint32_t>(inH);
  const Divider divide(denominator * 2);
  int currentRow = 0;
  const auto flush = [&] {
    std::uint8_t *out = result.rgb.data() + result.at(0, currentRow++);
    for (std::size_t b = 0; b < static_cast<std::size_t>(outW); ++b, out += 3) {
      const Sum *p = current.data() + std::size_t{taps.first[b]} * 3;
      Sum r = 0, g = 0, bl = 0;
      for (std::uint32_t k = taps.offset[b]; k < taps.offset[b + 1]; ++k, p += 3) {
        const Sum w = taps.weight[k];
        r += w * p[0];
        g += w * p[1];
        bl += w * p[2];
      }
      out[0] = static_cast<std::uint8_t>(divide(std::uint64_t{r} * 2 + denominator));
      out[1] = static_cast<std::uint8_t>(divide(std::uint64_t{g} * 2 + denominator));
      out[2] = static_cast<std::uint8_t>(divide(std::uint64_t{bl} * 2 + denominator));
    }
    std::swap(current, next);
    std::fill(next.begin(), next.end(), Sum{0});
  };
  for (int y = 0; y < inH; ++y) {
    const Split &s = rows[static_cast<std::size_t>(y)];
    while (currentRow < s.bin)
      flush();
    addRow(image.rgb.data() + image.at(0, y), inLength, s.weight, static_cast<std::uint32_t>(outH) - s.weight,
           current.data(), next.data());
  }
  while (currentRow < outH)
    flush();
}

} // namespace

namespace {

// One axis with the sizes divided by their greatest common divisor: input pixel i covers
// [outUnits * i, outUnits * i + outUnits) and output pixel o covers [inUnits * o, inUnits * o +
// inUnits). The weights, and so every sum, shrink by that divisor on each axis and the quotient
// stays the same, small enough for 16-bit sums at the usual sizes.
struct Units {
  std::uint32_t inUnits, outUnits;
  Units(int in, int out)
      : inUnits(static_cast<std::uint32_t>(in / std::gcd(in, out))),
        outUnits(static_cast<std::uint32_t>(out / std::gcd(in, out))) {}
  // The input pixels [first, first + count) that output pixel o covers, with their weights.
  std::uint32_t first(std::uint32_t o) const { return inUnits * o / outUnits; }
  std::uint32_t end(std::uint32_t o) const { return (inUnits * (o + 1) + outUnits - 1) / outUnits; }
  std::uint32_t weight(std::uint32_t i, std::uint32_t o) const {
    return std::min(outUnits * (i + 1), inUnits * (o + 1)) - std::max(outUnits * i, inUnits * o);
  }
};

// floor(n / d) by a 32-bit multiplier and a shift, for n below 2^30: with s = 30 + bit_width(d)
// and m = ceil(2^s / d) (at most 2^31), n * m / 2^s exceeds n / d by less than n / 2^s, which is
// below 1 / d (n * d < 2^30 * d < 2^s), so the floor is the quotient's.
struct SmallDivider {
  explicit SmallDivider(std::uint32_t d)
      : shift(30 + static_cast<int>(std::bit_width(d))),
        multiplier(static_cast<std::uint32_t>(((std::uint64_t{1} << shift) + d - 1) / d)) {}
  std::uint32_t operator()(std::uint32_t n) const {
    return static_cast<std::uint32_t>(std::uint64_t{n} * multiplier >> shift);
  }
  int shift;
  std::uint32_t multiplier;
};

// The output pixels' horizontal taps: for output pixel o, `taps` weights from input pixel
// first[o] on (an even number, zero past the pixels it covers), so that every pixel runs the
// same loop.
struct FixedTaps {
  std::uint32_t taps = 0;
  std::vector<std::uint32_t> first;
  std::vector<std::int16_t> weight; // taps per output pixel
};

FixedTaps fixedTaps(const Units &x, int outW) {
  FixedTaps t;
  for (int o = 0; o < outW; ++o)
    t.taps = std::max(t.taps, x.end(static_cast<std::uint32_t>(o)) - x.first(static_cast<std::uint32_t>(o)));
  t.taps += t.taps % 2;
  t.weight.assign(static_cast<std::size_t>(outW) * t.taps, 0);
  for (int o = 0; o < outW; ++o) {
    const auto u = static_cast<std::uint32_t>(o);
    t.first.push_back(x.first(u));
    for (std::uint32_t i = x.first(u); i < x.end(u); ++i)
      t.weight[static_cast<std::size_t>(o) * t.taps + (i - x.first(u))] = static_cast<std::int16_t>(x.weight(i, u));
  }
  return t;
}

// The vertical pass of one output row: one of its input rows weighed into 16-bit sums.
void weighRow(const std::uint8_t *__restrict in, std::size_t stride, std::uint16_t weight, bool firstRow,
              std::uint16_t *__restrict sums) {
  if (firstRow)
    for (std::size_t i = 0; i < stride; ++i)
      sums[i] = static_cast<std::uint16_t>(weight * in[i]);
  else
    for (std::size_t i = 0; i < stride; ++i)
      sums[i] = static_cast<std::uint16_t>(sums[i] + weight * in[i]);
}

#if QUILLMAR_CAPTURE_SSE2
// The horizontal pass of one output row with SSE2: two taps at a time, the three channels of
// both interleaved and multiplied-and-added by pmaddwd (the sums stay below 2^15, the weights
// too), then the rounded division in 64-bit lanes.
void weighAcross(const std::uint16_t *sums, const FixedTaps &taps, std::uint32_t half, const SmallDivider &divide,
                 std::uint8_t *target, int width) {
  const __m128i rounding = _mm_set1_epi32(static_cast<int>(half)),
                multiplier = _mm_set1_epi32(static_cast<int>(divide.multiplier));
  const __m128i shift = _mm_cvtsi32_si128(divide.shift);
  const std::int16_t *w = taps.weight.data();
  for (int o = 0; o < width; ++o, target += 3) {
    const std::uint16_t *p = sums + std::size_t{taps.first[static_cast<std::size_t>(o)]} * 3;
    __m128i sum = _mm_setzero_si128();
    for (std::uint32_t k = 0; k < taps.taps; k += 2, p += 6, w += 2) {
      // R, G, B and the next pixel's R of two neighbouring input pixels, side by side.
      const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
      const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 3));
      std::int32_t pair;
      std::memcpy(&pair, w, 4);
      sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), _mm_set1_epi32(pair)));
    }
    const __m128i n = _mm_add_epi32(_mm_add_epi32(sum, sum), rounding);
    const __m128i even = _mm_srl_epi64(_mm_mul_epu32(n, multiplier), shift);
    const __m128i odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(n, 32), multiplier), shift);
    const __m128i q = _mm_or_si128(even, _mm_slli_epi64(odd, 32));
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q, q), q);
    const auto rgb = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
    target[0] = static_cast<std::uint8_t>(rgb);
    target[1] = static_cast<std::uint8_t>(rgb >> 8);
    target[2] = static_cast<std::uint8_t>(rgb >> 16);
  }
}
#else
// The horizontal pass of one output row, a pixel's three channels at a time.
void weighAcross(const std::uint16_t *sums, const FixedTaps &taps, std::uint32_t half, const SmallDivider &divide,
                 std::uint8_t *target, int width) {
  const std::int16_t *w = taps.weight.data();
  for (int o = 0; o < width; ++o, target += 3) {
    const std::uint16_t *p = sums + std::size_t{taps.first[static_cast<std::size_t>(o)]} * 3;
    std::uint32_t r = 0, g = 0, b = 0;
    for (std::uint32_t k = 0; k < taps.taps; ++k, p += 3, ++w) {
      const auto weight = static_cast<std::uint32_t>(*w);
      r += weight * p[0];
      g += weight * p[1];
      b += weight * p[2];
    }
    target[0] = static_cast<std::uint8_t>(divide(r * 2 + half));
    target[1] = static_cast<std::uint8_t>(divide(g * 2 + half));
    target[2] = static_cast<std::uint8_t>(divide(b * 2 + half));
  }
}
#endif

// The fast path: each output row's vertical sums (at most 255 * inUnits, below 2^15), then each
// output pixel's taps across them (below 2^31) and the rounded division by a multiplication.
void shrinkSmallUnits(const platform::RgbImage &image, const Units &x, const Units &y, platform::RgbImage &out) {
  const FixedTaps taps = fixedTaps(x, out.width);
  const std::size_t stride = image.stride();
  // Zeros past the last input pixel, for the taps of weight 0 that reach beyond it and the
  // fourth sample each 64-bit load takes.
  thread_local std::vector<std::uint16_t> sums;
  sums.assign(stride + (std::size_t{taps.taps} + 2) * 3, 0);
  const std::uint32_t denominator = x.inUnits * y.inUnits;
  const SmallDivider divide(denominator * 2);
  for (int o = 0; o < out.height; ++o) {
    const auto row = static_cast<std::uint32_t>(o);
    for (std::uint32_t i = y.first(row); i < y.end(row); ++i)
      weighRow(image.rgb.data() + image.at(0, static_cast<int>(i)), stride,
               static_cast<std::uint16_t>(y.weight(i, row)), i == y.first(row), sums.data());
    weighAcross(sums.data(), taps, denominator, divide, out.rgb.data() + out.at(0, o), out.width);
  }
}

} // namespace

void shrinkPlain(const platform::RgbImage &image, Size size, platform::RgbImage &out) {
  out.width = std::min(size.width, image.width);
  out.height = std::min(size.height, image.height);
  out.rgb.resize(out.stride() * static_cast<std::size_t>(out.height));
  if (out.width == image.width && out.height == image.height) {
    out.rgb = image.rgb;
    return;
  }
  // 32-bit sums while a whole image's sum fits them (up to 16.8 million input pixels).
  if (std::uint64_t{static_cast<std::uint32_t>(image.width)} * static_cast<std::uint32_t>(image.height) * 255 <=
      0xFFFFFFFFu)
    shrinkWith<std::uint32_t>(image, out);
  else
    shrinkWith<std::uint64_t>(image, out);
}

void shrink(const platform::RgbImage &image, Size size, platform::RgbImage &out) {
  const int width = std::min(size.width, image.width), height = std::min(size.height, image.height);
  if (width == image.width && height == image.height)
    return shrinkPlain(image, size, out);
  const Units x(image.width, width), y(image.height, height);
  // Vertical sums (255 * inUnits) below 2^15 and weights too, for signed 16-bit multiplies; a
  // denominator of at most 2^21 for the division (its numerator 2 * sum + denominator is at most
  // 511 times that, below 2^30).
  const std::uint64_t denominator = std::uint64_t{x.inUnits} * y.inUnits;
  // Sides below 2^16 keep the units' products within 32 bits.
  if (y.inUnits > 128 || x.outUnits > 32767 || denominator > (std::uint64_t{1} << 21) || image.width > 65535 ||
      image.height > 65535)
    return shrinkPlain(image, size, out);
  out.width = width;
  out.height = height;
  out.rgb.resize(out.stride() * static_cast<std::size_t>(out.height));
  shrinkSmallUnits(image, x, y, out);
}

void drawPointer(platform::Capture &capture, const platform::PointerImage &pointer) {
  platform::RgbImage &image = capture.image;
  const auto left = static_cast<int>(std::floor((pointer.x - capture.region.x) * capture.scale + 0.5));
  const auto top = static_cast<int>(std::floor((pointer.y - capture.region.y) * capture.scale + 0.5));
  for (int py = 0; py < pointer.height; ++py) {
    const int y = top + py;
    if (y < 0 || y >= image.height)
      continue;
    for (int px = 0; px < pointer.width; ++px) {
      const int x = left + px;
      if (x < 0 || x >= image.width)
        continue;
      const std::uint32_t argb = pointer.argb[platform::RgbImage::index(py * pointer.width + px)];
      const std::uint32_t alpha = argb >> 24;
      std::uint8_t *out = image.rgb.data() + image.at(x, y);
      const std::uint32_t source[3] = {argb >> 16 & 0xFF, argb >> 8 & 0xFF, argb & 0xFF};
      for (int c = 0; c < 3; ++c)
        out[c] =
            static_cast<std::uint8_t>(std::min<std::uint32_t>(255, source[c] + (out[c] * (255 - alpha) + 127) / 255));
    }
  }
}

std::string imageHash(const platform::RgbImage &image) {
  hashing::ThumbnailSink sink(0);
  if (!sink.begin(hashing::RowFormat{image.width, image.height, hashing::Channels::Rgb, 8, false, {}}))
    return hashing::hashText(0);
  const auto stride = static_cast<std::size_t>(image.width) * 3;
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t *row = image.rgb.data() + static_cast<std::size_t>(y) * stride;
    if (y == 0)
      sink.row(0, image.width, row);
    else
      sink.rowBelow(y, image.width, row, row - stride);
  }
  return hashing::hashText(hashing::differenceBits(sink.thumbnail()));
}

} // namespace quillmar::capture

// The area filter, the pointer's compositing and the image's hash through hashing's thumbnail.
#include "main/capture/image.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "main/hashing/thumbnail.h"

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

void shrink(const platform::RgbImage &image, Size size, platform::RgbImage &out) {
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

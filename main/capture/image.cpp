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

platform::RgbImage shrink(const platform::RgbImage &image, Size size) {
  const int inW = image.width, inH = image.height;
  if (size.width >= inW && size.height >= inH)
    return image;
  const int outW = std::min(size.width, inW), outH = std::min(size.height, inH);
  const std::vector<Split> columns = splits(inW, outW), rows = splits(inH, outH);
  platform::RgbImage result = platform::RgbImage::black(outW, outH);
  const auto rowLength = static_cast<std::size_t>(outW) * 3;
  // One row of horizontal sums (each at most inW * 255), and the sums of the two output rows
  // that the current input row falls into.
  std::vector<std::uint32_t> across(rowLength + 3);
  std::vector<std::uint64_t> current(rowLength), next(rowLength);
  const std::uint64_t denominator = std::uint64_t{static_cast<std::uint32_t>(inW)} * static_cast<std::uint32_t>(inH);
  const auto flush = [&](int r) {
    std::uint8_t *out = result.rgb.data() + static_cast<std::size_t>(r) * rowLength;
    for (std::size_t i = 0; i < rowLength; ++i)
      out[i] = static_cast<std::uint8_t>((current[i] * 2 + denominator) / (denominator * 2));
  };
  int currentRow = 0;
  for (int y = 0; y < inH; ++y) {
    const std::uint8_t *in = image.rgb.data() + image.at(0, y);
    std::fill(across.begin(), across.end(), 0u);
    const auto outWide = static_cast<std::uint32_t>(outW);
    for (int x = 0; x < inW; ++x, in += 3) {
      const Split &s = columns[static_cast<std::size_t>(x)];
      std::uint32_t *a = across.data() + static_cast<std::size_t>(s.bin) * 3;
      const std::uint32_t w0 = s.weight, w1 = outWide - s.weight;
      // The last column's second share has weight 0 and lands in the spare entries at the end.
      a[0] += w0 * in[0], a[1] += w0 * in[1], a[2] += w0 * in[2];
      a[3] += w1 * in[0], a[4] += w1 * in[1], a[5] += w1 * in[2];
    }
    const Split &s = rows[static_cast<std::size_t>(y)];
    while (currentRow < s.bin) {
      flush(currentRow++);
      std::swap(current, next);
      std::fill(next.begin(), next.end(), 0u);
    }
    const std::uint64_t v0 = s.weight, v1 = static_cast<std::uint64_t>(outH) - s.weight;
    for (std::size_t i = 0; i < rowLength; ++i) {
      current[i] += v0 * across[i];
      next[i] += v1 * across[i];
    }
  }
  while (currentRow < outH) {
    flush(currentRow++);
    std::swap(current, next);
    std::fill(next.begin(), next.end(), 0u);
  }
  return result;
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

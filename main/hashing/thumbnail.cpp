// Exact area averaging into 9 x 8 with fixed-point luminance: one pass, no whole image held.
#include "main/hashing/thumbnail.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

namespace quillmar::hashing {

int cropTop(std::int64_t insetTop, int height) {
  return insetTop > 0 && insetTop < height ? static_cast<int>(insetTop) : 0;
}

std::uint64_t differenceBits(const Thumbnail &thumbnail) {
  std::uint64_t bits = 0;
  for (int r = 0; r < kThumbHeight; ++r)
    for (int c = 0; c < kThumbWidth - 1; ++c)
      if (thumbnail[static_cast<std::size_t>(r * kThumbWidth + c)] >
          thumbnail[static_cast<std::size_t>(r * kThumbWidth + c + 1)])
        bits |= std::uint64_t{1} << (8 * r + c);
  return bits;
}

std::string hashText(std::uint64_t bits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, bits >>= 4)
    text[static_cast<std::size_t>(i)] = kDigits[bits & 0xF];
  return text;
}

namespace {

using Run = ThumbnailSink::Run;

// The pixels from which an 8-bit colour image is summed through a red-green table.
constexpr std::int64_t kPairedFrom = 1 << 20;

// Pixel x covers [span*x, span*x + span) and bin b covers [extent*b, extent*b + extent) on
// a common integer axis (span = thumbnail cells, extent = image pixels), so every overlap
// is a whole number and the weights of one bin add up to `extent`. The runs index the packed
// pixels of a span: pixel i sits at column x0 + i * step.
std::vector<Run> buildRuns(int pixels, int cells, int x0, int step, int count) {
  std::vector<Run> runs;
  const std::int64_t span = cells, extent = pixels;
  for (int i = 0; i < count; ++i) {
    const std::int64_t x = x0 + std::int64_t{step} * i;
    const std::int64_t start = span * x, end = start + span;
    for (auto bin = start / extent; bin < cells && bin * extent < end; ++bin) {
      const auto weight = static_cast<std::uint32_t>(std::min(end, (bin + 1) * extent) - std::max(start, bin * extent));
      if (weight == 0)
        continue;
      Run *last = runs.empty() ? nullptr : &runs.back();
      if (last != nullptr && last->bin == bin && last->weight == weight && last->x1 == i)
        last->x1 = i + 1;
      else
        runs.push_back(Run{i, i + 1, static_cast<int>(bin), weight});
    }
  }
  return runs;
}

template <typename T> T sample(const std::uint8_t *bytes, std::size_t index) {
  if constexpr (sizeof(T) == 1) {
    return bytes[index];
  } else {
    T value;
    std::memcpy(&value, bytes + index * sizeof(T), sizeof(T));
    return value;
  }
}

// runSum for 8-bit RGB through the red-green table: two loads a pixel instead of three.
template <int Stride, bool Alpha>
std::uint64_t runSumPaired(const std::uint8_t *samples, int x0, int x1, const LuminanceTables &tables) {
  const std::uint32_t *redGreen = tables.redGreen.data(), *blue = tables.table[2];
  const auto luminance = [&](const std::uint8_t *pixel) -> std::uint64_t {
    std::uint16_t pair; // red, then green: red | green << 8 on a little-endian machine
    std::memcpy(&pair, pixel, 2);
    if constexpr (std::endian::native == std::endian::big)
      pair = static_cast<std::uint16_t>(pixel[0] | pixel[1] << 8);
    const std::uint32_t y = redGreen[pair] + blue[pixel[2]];
    if constexpr (Alpha)
      return y * std::uint32_t{pixel[3]};
    return y;
  };
  const std::uint8_t *p = samples + static_cast<std::size_t>(x0) * Stride;
  const std::uint8_t *end = samples + static_cast<std::size_t>(x1) * Stride;
  std::uint64_t even = 0, odd = 0;
  if (end - p >= 4 * Stride)
    for (const std::uint8_t *last = end - 4 * Stride; p <= last; p += 4 * Stride) {
      even += luminance(p) + luminance(p + 2 * Stride);
      odd += luminance(p + Stride) + luminance(p + 3 * Stride);
    }
  for (; p < end; p += Stride)
    even += luminance(p);
  return even + odd;
}

// The luminance of pixels [x0, x1) (times alpha when there is one), summed. `Pixel` holds one
// pixel's value: 32 bits when the tables allow (all of sRGB's), so that the loads fold into adds.
// Four pixels a turn, into two sums, so that the table loads of neighbours overlap.
template <typename T, int Stride, int Colours, bool Alpha, typename Pixel>
std::uint64_t runSum(const std::uint8_t *samples, int x0, int x1, const LuminanceTables &tables) {
  const std::uint32_t *t0 = tables.table[0], *t1 = tables.table[1], *t2 = tables.table[2];
  const auto luminance = [&](const std::uint8_t *pixel) -> std::uint64_t {
    Pixel y = t0[sample<T>(pixel, 0)];
    if constexpr (Colours == 3)
      y += Pixel{t1[sample<T>(pixel, 1)]} + Pixel{t2[sample<T>(pixel, 2)]};
    if constexpr (Alpha) {
      if constexpr (sizeof(T) == 1)
        return y * Pixel{sample<T>(pixel, Stride - 1)}; // scaled by 255; divided out at the end
      else
        return (std::uint64_t{y} * sample<T>(pixel, Stride - 1) + 32767) / 65535;
    }
    return y;
  };
  constexpr std::size_t kPixelBytes = Stride * sizeof(T);
  if constexpr (sizeof(T) == 1 && Colours == 3 && std::is_same_v<Pixel, std::uint32_t>) {
    if (!tables.redGreen.empty())
      return runSumPaired<Stride, Alpha>(samples, x0, x1, tables);
  }
  const std::uint8_t *p = samples + static_cast<std::size_t>(x0) * kPixelBytes;
  const std::uint8_t *end = samples + static_cast<std::size_t>(x1) * kPixelBytes;
  std::uint64_t even = 0, odd = 0;
  if (static_cast<std::size_t>(end - p) >= 4 * kPixelBytes)
    for (const std::uint8_t *last = end - 4 * kPixelBytes; p <= last; p += 4 * kPixelBytes) {
      even += luminance(p) + luminance(p + 2 * kPixelBytes);
      odd += luminance(p + kPixelBytes) + luminance(p + 3 * kPixelBytes);
    }
  for (; p < end; p += kPixelBytes)
    even += luminance(p);
  return even + odd;
}

// The kernel for a layout; `narrow` when a pixel's value always fits 32 bits.
template <typename Pixel> ThumbnailSink::RunKernel kernelOf(int bitDepth, int stride, int colours, bool alpha) {
  const bool deep = bitDepth == 16;
  if (colours == 1) {
    if (stride == 1)
      return deep ? runSum<std::uint16_t, 1, 1, false, Pixel> : runSum<std::uint8_t, 1, 1, false, Pixel>;
    return deep ? runSum<std::uint16_t, 2, 1, true, Pixel> : runSum<std::uint8_t, 2, 1, true, Pixel>;
  }
  if (stride == 3)
    return deep ? runSum<std::uint16_t, 3, 3, false, Pixel> : runSum<std::uint8_t, 3, 3, false, Pixel>;
  if (alpha)
    return deep ? runSum<std::uint16_t, 4, 3, true, Pixel> : runSum<std::uint8_t, 4, 3, true, Pixel>;
  return nullptr;
}

ThumbnailSink::RunKernel kernelFor(int bitDepth, int stride, int colours, bool alpha, const LuminanceTables &tables) {
  // The largest value one pixel can take: the largest entry of each table, times 255 for 8-bit alpha.
  const std::size_t entries = bitDepth == 16 ? 65536 : 256;
  std::uint64_t largest = 0;
  for (int c = 0; c < colours; ++c)
    largest += *std::max_element(tables.table[static_cast<std::size_t>(c)],
                                 tables.table[static_cast<std::size_t>(c)] + entries);
  if (alpha && bitDepth == 8)
    largest *= 255;
  return largest <= 0xFFFFFFFFu ? kernelOf<std::uint32_t>(bitDepth, stride, colours, alpha)
                                : kernelOf<std::uint64_t>(bitDepth, stride, colours, alpha);
}

} // namespace

bool ThumbnailSink::begin(const RowFormat &format) {
  width_ = format.width;
  top_ = cropTop(insetTop_, format.height);
  height_ = format.height - top_;
  if (width_ <= 0 || height_ <= 0)
    return false;
  layouts_.clear();
  runSums_.assign(runsFor(0, 1, width_).size(), 0);
  lastRow_ = -1;
  pixelBytes_ = channelCount(format.channels) * (format.bitDepth == 16 ? 2 : 1);
  cells_.fill(0);

  const bool alpha = hasAlpha(format.channels);
  int colours = format.channels == Channels::Gray || format.channels == Channels::GrayAlpha ? 1 : 3;
  int stride = channelCount(format.channels);
  int depth = format.bitDepth;
  std::optional<LuminanceTables> tables;
  if (!format.iccProfile.empty() && format.channels != Channels::Cmyk)
    tables = profileTables(format.iccProfile, format.channels, format.bitDepth);
  if (!tables && !format.iccProfile.empty())
    transform_ = ProfileTransform::create(format.iccProfile, format);
  if (transform_) {
    // Everything goes through 16-bit linear sRGB.
    colours = 3;
    stride = alpha ? 4 : 3;
    depth = 16;
    tables = linearTables(16);
    converted_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(stride) * 2);
  } else if (format.channels == Channels::Cmyk) {
    // No usable profile: the plain ink formula into sRGB.
    naiveCmyk_ = true;
    cmykInverted_ = format.cmykInverted;
    stride = 3;
    depth = 8;
    converted_.resize(static_cast<std::size_t>(width_) * 3);
  }
  if (!tables)
    tables = srgbTables(colours, depth);
  tables_ = std::move(*tables);
  kernel_ = kernelFor(depth, stride, colours, alpha, tables_);
  // A large 8-bit colour image pays for the red-green table (256 KiB) many times over.
  if (colours == 3 && depth == 8 && std::int64_t{width_} * height_ >= kPairedFrom) {
    tables_.redGreen.resize(65536);
    for (std::size_t g = 0; g < 256; ++g)
      for (std::size_t r = 0; r < 256; ++r)
        tables_.redGreen[r | g << 8] = tables_.table[0][r] + tables_.table[1][g];
  }
  alphaScale_ = alpha && depth == 8 ? 255 : 1;
  return kernel_ != nullptr;
}

const std::vector<Run> &ThumbnailSink::runsFor(int x0, int step, int count) {
  for (const Layout &layout : layouts_)
    if (layout.x0 == x0 && layout.step == step && layout.count == count)
      return layout.runs;
  layouts_.push_back(Layout{x0, step, count, buildRuns(width_, kThumbWidth, x0, step, count)});
  return layouts_.back().runs;
}

const std::uint8_t *ThumbnailSink::kernelSamples(const std::uint8_t *samples, int count) {
  if (transform_) {
    transform_->convert(samples, reinterpret_cast<std::uint16_t *>(converted_.data()), count);
    return converted_.data();
  }
  if (naiveCmyk_) {
    for (int x = 0; x < count; ++x) {
      const std::uint8_t *cmyk = samples + static_cast<std::size_t>(x) * 4;
      const unsigned k = cmykInverted_ ? cmyk[3] : 255u - cmyk[3];
      for (int c = 0; c < 3; ++c) {
        const unsigned ink = cmykInverted_ ? cmyk[c] : 255u - cmyk[c];
        converted_[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] =
            static_cast<std::uint8_t>((ink * k + 127) / 255);
      }
    }
    return converted_.data();
  }
  return samples;
}

void ThumbnailSink::pixels(int y, int x0, int step, int count, const std::uint8_t *samples) {
  addSpan(y, x0, step, count, samples, nullptr);
}

void ThumbnailSink::rowBelow(int y, int width, const std::uint8_t *samples, const std::uint8_t *above) {
  addSpan(y, 0, 1, width, samples, y - 1 == lastRow_ ? above : nullptr);
}

void ThumbnailSink::addSpan(int y, int x0, int step, int count, const std::uint8_t *samples,
                            const std::uint8_t *above) {
  const bool whole = x0 == 0 && step == 1 && count == width_;
  lastRow_ = -1;
  if (y < top_ || y >= top_ + height_ || count <= 0 || x0 < 0 || step < 1 ||
      x0 + std::int64_t{step} * (count - 1) >= width_)
    return;
  // The run sums of a whole row are kept for the row below: where its samples repeat these
  // (flat screens), the sums are the same, exactly.
  const std::vector<Run> &runs = runsFor(x0, step, count);
  const std::uint8_t *input = nullptr;
  std::array<std::uint64_t, kThumbWidth> bins{};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Run &run = runs[i];
    const auto offset = static_cast<std::size_t>(run.x0) * static_cast<std::size_t>(pixelBytes_);
    const auto length = static_cast<std::size_t>(run.x1 - run.x0) * static_cast<std::size_t>(pixelBytes_);
    std::uint64_t sum;
    if (above != nullptr && std::memcmp(samples + offset, above + offset, length) == 0) {
      sum = runSums_[i];
    } else {
      if (input == nullptr)
        input = kernelSamples(samples, count);
      sum = kernel_(input, run.x0, run.x1, tables_);
    }
    if (whole)
      runSums_[i] = sum;
    bins[static_cast<std::size_t>(run.bin)] += sum * run.weight;
  }
  if (whole)
    lastRow_ = y;

  // Row y' covers [8y', 8y' + 8) and bin r covers [height r, height (r + 1)).
  const std::int64_t start = std::int64_t{kThumbHeight} * (y - top_), end = start + kThumbHeight;
  for (auto r = start / height_; r < kThumbHeight && r * height_ < end; ++r) {
    const auto weight = static_cast<std::uint64_t>(std::min(end, (r + 1) * height_) - std::max(start, r * height_));
    for (int c = 0; c < kThumbWidth; ++c)
      cells_[static_cast<std::size_t>(r * kThumbWidth + c)] += weight * bins[static_cast<std::size_t>(c)];
  }
}

Thumbnail ThumbnailSink::thumbnail() const {
  // The weights of one cell add up to width * height; the mean is rounded to 8 bits.
  __extension__ using Wide = unsigned __int128;
  const auto wide = [](std::uint64_t value) { return static_cast<Wide>(value); };
  const Wide denominator = wide(static_cast<std::uint64_t>(width_)) * wide(static_cast<std::uint64_t>(height_)) *
                           wide(kLuminanceOne) * wide(alphaScale_);
  Thumbnail result{};
  for (std::size_t i = 0; i < result.size(); ++i) {
    const Wide value = (wide(cells_[i]) * 255 * 2 + denominator) / (denominator * 2);
    result[i] = static_cast<std::uint8_t>(std::min<Wide>(value, 255));
  }
  return result;
}

} // namespace quillmar::hashing

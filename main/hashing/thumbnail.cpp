// Exact area averaging into 9 x 8 with fixed-point luminance: one pass, no whole image held.
#include "main/hashing/thumbnail.h"

#include <algorithm>
#include <cstring>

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

// Sums the luminance of each run (times alpha when there is one) into its column bin.
template <typename T, int Stride, int Colours, bool Alpha>
void accumulate(const std::uint8_t *samples, const std::vector<Run> &runs, const LuminanceTables &tables,
                std::uint64_t *bins) {
  const std::uint32_t *t0 = tables.table[0], *t1 = tables.table[1], *t2 = tables.table[2];
  for (const Run &run : runs) {
    std::uint64_t sum = 0;
    for (int x = run.x0; x < run.x1; ++x) {
      const auto base = static_cast<std::size_t>(x) * Stride;
      std::uint64_t y = t0[sample<T>(samples, base)];
      if constexpr (Colours == 3)
        y += t1[sample<T>(samples, base + 1)] + t2[sample<T>(samples, base + 2)];
      if constexpr (Alpha) {
        const std::uint64_t a = sample<T>(samples, base + Stride - 1);
        if constexpr (sizeof(T) == 1)
          y *= a; // scaled by 255; divided out at the end
        else
          y = (y * a + 32767) / 65535;
      }
      sum += y;
    }
    bins[run.bin] += sum * run.weight;
  }
}

ThumbnailSink::RowKernel kernelFor(int bitDepth, int stride, int colours, bool alpha) {
  const bool deep = bitDepth == 16;
  if (colours == 1) {
    if (stride == 1)
      return deep ? accumulate<std::uint16_t, 1, 1, false> : accumulate<std::uint8_t, 1, 1, false>;
    return deep ? accumulate<std::uint16_t, 2, 1, true> : accumulate<std::uint8_t, 2, 1, true>;
  }
  if (stride == 3)
    return deep ? accumulate<std::uint16_t, 3, 3, false> : accumulate<std::uint8_t, 3, 3, false>;
  if (alpha)
    return deep ? accumulate<std::uint16_t, 4, 3, true> : accumulate<std::uint8_t, 4, 3, true>;
  return nullptr;
}

} // namespace

bool ThumbnailSink::begin(const RowFormat &format) {
  width_ = format.width;
  top_ = cropTop(insetTop_, format.height);
  height_ = format.height - top_;
  if (width_ <= 0 || height_ <= 0)
    return false;
  layouts_.clear();
  runsFor(0, 1, width_);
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
  kernel_ = kernelFor(depth, stride, colours, alpha);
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

void ThumbnailSink::pixels(int y, int x0, int step, int count, const std::uint8_t *samples) {
  if (y < top_ || y >= top_ + height_ || count <= 0 || x0 < 0 || step < 1 ||
      x0 + std::int64_t{step} * (count - 1) >= width_)
    return;
  if (transform_) {
    transform_->convert(samples, reinterpret_cast<std::uint16_t *>(converted_.data()), count);
    samples = converted_.data();
  } else if (naiveCmyk_) {
    for (int x = 0; x < count; ++x) {
      const std::uint8_t *cmyk = samples + static_cast<std::size_t>(x) * 4;
      const unsigned k = cmykInverted_ ? cmyk[3] : 255u - cmyk[3];
      for (int c = 0; c < 3; ++c) {
        const unsigned ink = cmykInverted_ ? cmyk[c] : 255u - cmyk[c];
        converted_[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] =
            static_cast<std::uint8_t>((ink * k + 127) / 255);
      }
    }
    samples = converted_.data();
  }
  std::array<std::uint64_t, kThumbWidth> bins{};
  kernel_(samples, runsFor(x0, step, count), tables_, bins.data());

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

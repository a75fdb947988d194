// The double-precision reference thumbnail.
#include "tests/unit/hashing_reference.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <lcms2.h>

#include "main/hashing/colour.h"

namespace quillmar::hashing::testing {

namespace {

// Computes a thumbnail the slow way, in doubles, as a yardstick for the fast sink. The decoder
// calls begin once, which fixes the cropped area and, for an embedded profile, a colour transform;
// pixels then adds each sample's light to the cells it overlaps, and thumbnail rounds the finished
// cells to bytes. Cells only accumulate, so spans may arrive in any order, but a sink serves a
// single image. The two functions at the end run the same decode entry point and differ in the
// sink they pass.
double decodeSrgb(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// The index counts samples, not bytes. 16-bit values are in native order and copied out, since the
// byte pointer need not be aligned.
double sampleAt(const std::uint8_t *samples, std::size_t index, int bitDepth) {
  if (bitDepth == 16) {
    std::uint16_t value;
    std::memcpy(&value, samples + index * 2, 2);
    return value / 65535.0;
  }
  return samples[index] / 255.0;
}

// Overlap of [a0, a1) and [b0, b1).
double overlap(double a0, double a1, double b0, double b1) {
  return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

} // namespace

ReferenceSink::~ReferenceSink() {
  if (transform_ != nullptr)
    cmsDeleteTransform(transform_);
}

bool ReferenceSink::begin(const RowFormat &format) {
  format_ = format;
  top_ = cropTop(insetTop_, format.height);
  height_ = format.height - top_;
  if (!format.iccProfile.empty()) {
    cmsHPROFILE source =
        cmsOpenProfileFromMem(format.iccProfile.data(), static_cast<cmsUInt32Number>(format.iccProfile.size()));
    cmsHPROFILE target = openLinearSrgbProfile();
    const std::uint32_t input = lcmsFormat(format);
    // If a profile cannot be opened or the layout has no lcms2 format, transform_ stays null and
    // pixels uses its built-in formulas.
    if (source != nullptr && target != nullptr && input != 0)
      transform_ = cmsCreateTransform(source, input, target, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                      cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    if (source != nullptr)
      cmsCloseProfile(source);
    if (target != nullptr)
      cmsCloseProfile(target);
  }
  linear_.resize(static_cast<std::size_t>(format.width) * 3);
  return true;
}

void ReferenceSink::pixels(int y, int x0, int step, int count, const std::uint8_t *samples) {
  if (y < top_)
    return;
  const int width = format_.width, channels = channelCount(format_.channels), depth = format_.bitDepth;
  // `x` is the image column; its samples are the (x - x0) / step-th packed pixel.
  const auto at = [&](int x, int c) {
    return sampleAt(samples, static_cast<std::size_t>((x - x0) / step * channels + c), depth);
  };
  if (transform_ != nullptr)
    cmsDoTransform(transform_, samples, linear_.data(), static_cast<cmsUInt32Number>(count));
  // Row edges in thumbnail units: with height_ twice kThumbHeight, row 3 below the cut spans 1.5
  // to 2.0.
  const double rowTop = static_cast<double>(y - top_) * kThumbHeight / height_;
  const double rowBottom = static_cast<double>(y - top_ + 1) * kThumbHeight / height_;
  for (int i = 0; i < count; ++i) {
    const int x = x0 + i * step;
    double luminance = 0;
    if (transform_ != nullptr) {
      // The transform's output is packed by position in the span, hence i and not x.
      const double *rgb = &linear_[static_cast<std::size_t>(i) * 3];
      luminance = kLumaRed * rgb[0] + kLumaGreen * rgb[1] + kLumaBlue * rgb[2];
    } else if (format_.channels == Channels::Cmyk) {
      double rgb[3];
      // Inverted samples already hold the light left by the ink; others are ink amounts and are
      // subtracted from 1.
      const double k = format_.cmykInverted ? at(x, 3) : 1 - at(x, 3);
      for (int c = 0; c < 3; ++c)
        rgb[c] = decodeSrgb((format_.cmykInverted ? at(x, c) : 1 - at(x, c)) * k);
      luminance = kLumaRed * rgb[0] + kLumaGreen * rgb[1] + kLumaBlue * rgb[2];
    } else if (format_.channels == Channels::Gray || format_.channels == Channels::GrayAlpha) {
      luminance = decodeSrgb(at(x, 0));
    } else {
      luminance =
          kLumaRed * decodeSrgb(at(x, 0)) + kLumaGreen * decodeSrgb(at(x, 1)) + kLumaBlue * decodeSrgb(at(x, 2));
    }
    // Alpha comes from the raw samples, because the transform yields three colour values only.
    if (hasAlpha(format_.channels))
      luminance *= at(x, channels - 1);
    const double left = static_cast<double>(x) * kThumbWidth / width;
    const double right = static_cast<double>(x + 1) * kThumbWidth / width;
    for (int r = 0; r < kThumbHeight; ++r) {
      const double dy = overlap(rowTop, rowBottom, r, r + 1);
      if (dy <= 0)
        continue;
      for (int c = 0; c < kThumbWidth; ++c) {
        const double dx = overlap(left, right, c, c + 1);
        // Over a whole image the overlap areas in one cell add up to 1, so the sum is already the
        // mean and needs no division.
        if (dx > 0)
          cells_[r][c] += dx * dy * luminance;
      }
    }
  }
}

Thumbnail ReferenceSink::thumbnail() const {
  Thumbnail result{};
  // Adding 0.5 before floor rounds halves up, so 0.5 gives 128; the clamp catches profile results
  // outside 0 to 1.
  for (int r = 0; r < kThumbHeight; ++r)
    for (int c = 0; c < kThumbWidth; ++c)
      result[static_cast<std::size_t>(r * kThumbWidth + c)] =
          static_cast<std::uint8_t>(std::clamp(std::floor(cells_[r][c] * 255 + 0.5), 0.0, 255.0));
  return result;
}

std::optional<Thumbnail> referenceThumbnail(const std::string &path, std::int64_t insetTop) {
  ReferenceSink sink(insetTop);
  // A failed decode discards whatever rows were already added.
  if (!decodeFirstImage(path, sink))
    return std::nullopt;
  return sink.thumbnail();
}

std::optional<Thumbnail> fastThumbnail(const std::string &path, std::int64_t insetTop) {
  ThumbnailSink sink(insetTop);
  if (!decodeFirstImage(path, sink))
    return std::nullopt;
  return sink.thumbnail();
}

} // namespace quillmar::hashing::testing

// What the screen tests hold captured images against: libpng's reading of a PNG, base64 read
// back, and the area filter computed from its definition in doubles.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <png.h>

#include "main/platform/screen_capture.h"

namespace quillmar::testing {

// libpng's own reading of a PNG in memory, as 8-bit RGB.
inline std::optional<platform::RgbImage> decodePng(const std::vector<std::uint8_t> &bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0)
    return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  auto out = platform::RgbImage::black(static_cast<int>(image.width), static_cast<int>(image.height));
  if (png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) == 0)
    return std::nullopt;
  return out;
}

inline std::vector<std::uint8_t> unbase64(const std::string &text) {
  static const char *const kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char ch : text) {
    const char *at = ch == 0 ? nullptr : std::strchr(kDigits, ch);
    if (at == nullptr)
      break;
    bits = bits << 6 | static_cast<std::uint32_t>(at - kDigits);
    if ((count += 6) >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

// Channel `c` of output pixel (u, v) when `in` is shrunk to outW x outH by the area filter:
// the mean over the pixel's area, every input pixel weighed by the part of it inside, rounded.
// Nothing where the mean lies within a rounding error of a tie.
inline std::optional<std::uint8_t> referenceMean(const platform::RgbImage &in, int outW, int outH, int u, int v,
                                                 int c) {
  const double sx = static_cast<double>(in.width) / outW, sy = static_cast<double>(in.height) / outH;
  const double x0 = u * sx, x1 = (u + 1) * sx, y0 = v * sy, y1 = (v + 1) * sy;
  double sum = 0;
  for (int y = static_cast<int>(y0); y < std::ceil(y1); ++y)
    for (int x = static_cast<int>(x0); x < std::ceil(x1); ++x) {
      const double w = (std::min<double>(x + 1, x1) - std::max<double>(x, x0)) *
                       (std::min<double>(y + 1, y1) - std::max<double>(y, y0));
      sum += w * in.rgb[in.at(x, y) + static_cast<std::size_t>(c)];
    }
  const double mean = sum / (sx * sy);
  if (std::abs(mean - std::floor(mean) - 0.5) < 1e-6)
    return std::nullopt;
  return static_cast<std::uint8_t>(std::floor(mean + 0.5));
}

// How many samples of `out` differ from the area filter of `in` to its size.
inline int differencesFromAreaFilter(const platform::RgbImage &in, const platform::RgbImage &out) {
  int differing = 0;
  for (int v = 0; v < out.height; ++v)
    for (int u = 0; u < out.width; ++u)
      for (int ch = 0; ch < 3; ++ch) {
        const auto expected = referenceMean(in, out.width, out.height, u, v, ch);
        differing += expected && *expected != out.rgb[out.at(u, v) + static_cast<std::size_t>(ch)];
      }
  return differing;
}

} // namespace quillmar::testing

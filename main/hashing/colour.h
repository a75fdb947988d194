// Linear-light luminance of decoded samples: sRGB transfer removed, Rec. 709 weights, or the
// colours of an embedded profile carried into linear sRGB first.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "main/hashing/image_rows.h"

namespace quillmar::hashing {

inline constexpr double kLumaRed = 0.2126, kLumaGreen = 0.7152, kLumaBlue = 0.0722;

// Luminance of linear white in the fixed-point units of LuminanceTables.
inline constexpr std::uint32_t kLuminanceOne = 1u << 24;

// The sRGB transfer removed: an encoded value in 0..1 to linear light in 0..1.
double srgbToLinear(double encoded);

// One table per colour channel (1 for gray, 3 for RGB), indexed by the sample value
// (256 or 65536 entries); the sum of a pixel's entries is its linear luminance in units of
// 1/kLuminanceOne. Shared tables are built once and never freed.
struct LuminanceTables {
  int colours = 0;
  std::array<const std::uint32_t *, 3> table{};
  std::vector<std::uint32_t> storage; // when the tables belong to one image (its own profile)
  // For 8-bit colour, when built: the red and green entries added, indexed red | green << 8,
  // so that one load takes two samples.
  std::vector<std::uint32_t> redGreen;
};

// Untagged data: sRGB for colour, the sRGB transfer for gray as well.
LuminanceTables srgbTables(int colours, int bitDepth);
// Linear-light samples already in linear sRGB (the output of a ProfileTransform).
LuminanceTables linearTables(int bitDepth);
// A gray or RGB matrix-shaper profile turned into tables; nothing for any other profile.
std::optional<LuminanceTables> profileTables(std::span<const std::uint8_t> profile, Channels channels, int bitDepth);

// A general colour transform (CMYK and table-based profiles) into 16-bit linear sRGB,
// with alpha carried over as 16-bit. Built through lcms2.
class ProfileTransform {
public:
  // Nothing when the profile does not open or does not fit the samples' layout.
  static std::unique_ptr<ProfileTransform> create(std::span<const std::uint8_t> profile, const RowFormat &format);
  ~ProfileTransform();
  ProfileTransform(const ProfileTransform &) = delete;
  ProfileTransform &operator=(const ProfileTransform &) = delete;
  // Converts `width` pixels into `out` (3 or 4 uint16 per pixel: RGB, then alpha when present).
  void convert(const std::uint8_t *samples, std::uint16_t *out, int width) const;

private:
  explicit ProfileTransform(void *transform) : transform_(transform) {}
  void *transform_;
};

// The lcms2 pixel-format word of a row layout (a cmsUInt32Number), 0 when unsupported.
std::uint32_t lcmsFormat(const RowFormat &format);
// Opens linear sRGB (sRGB primaries and white, gamma 1) as an lcms2 profile; caller closes it.
void *openLinearSrgbProfile();

} // namespace quillmar::hashing

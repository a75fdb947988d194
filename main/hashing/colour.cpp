// Transfer tables and profile handling for the linear-light luminance of decoded samples.
#include "main/hashing/colour.h"

#include <cmath>
#include <mutex>

#include <lcms2.h>

namespace quillmar::hashing {

// Prepares the ways from decoded samples to linear-light luminance. The table builders give one
// fixed-point table per colour channel, already weighted, so that adding the channels' entries
// yields a pixel's luminance. Built-in sRGB and linear tables are shared for the whole process,
// while tables from an embedded profile travel with the storage they point into. profileTables
// handles gray and matrix RGB profiles; for others, such as CMYK, ProfileTransform converts rows
// to 16-bit linear sRGB, the kind of sample linearTables weighs.
double srgbToLinear(double encoded) {
  return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

namespace {

std::uint32_t toFixed(double luminance) {
  // Written as a negated test so that NaN ends up here too. Negative values, which a profile's
  // weights or curves could produce, become 0 instead of wrapping to a huge unsigned number.
  if (!(luminance > 0))
    return 0;
  return static_cast<std::uint32_t>(std::llround(luminance * kLuminanceOne));
}

// Tables of `entries` values for the given per-channel weights and transfer.
template <typename Transfer>
std::vector<std::uint32_t> buildTables(int colours, std::size_t entries, const double *weights, Transfer transfer) {
  // Channels lie one after another: with 256 entries, value 10 of the second channel is at 256 +
  // 10 = 266.
  std::vector<std::uint32_t> tables(static_cast<std::size_t>(colours) * entries);
  // Dividing by the last index, not the entry count, makes the largest sample exactly 1.0.
  const double top = static_cast<double>(entries - 1);
  for (int c = 0; c < colours; ++c)
    for (std::size_t v = 0; v < entries; ++v)
      tables[static_cast<std::size_t>(c) * entries + v] =
          toFixed(weights[c] * transfer(c, static_cast<double>(v) / top));
  return tables;
}

// The view holds plain pointers into the vector, so the vector must outlive it and must not be
// resized.
LuminanceTables viewOf(const std::vector<std::uint32_t> &tables, int colours, std::size_t entries) {
  LuminanceTables view;
  view.colours = colours;
  for (int c = 0; c < colours; ++c)
    view.table[static_cast<std::size_t>(c)] = tables.data() + static_cast<std::size_t>(c) * entries;
  return view;
}

constexpr double kRec709[3] = {kLumaRed, kLumaGreen, kLumaBlue};
constexpr double kGrayWeight[1] = {1.0};

// Any depth other than 16 gets 256 entries.
std::size_t entriesFor(int bitDepth) { return bitDepth == 16 ? 65536 : 256; }

} // namespace

LuminanceTables srgbTables(int colours, int bitDepth) {
  // Four shared sets: {gray, RGB} x {8, 16 bit}; built on first use.
  static std::once_flag once[2][2];
  // Filled once and left alone afterwards, so the views handed out stay valid and threads can
  // share them.
  static std::vector<std::uint32_t> tables[2][2];
  // Callers must pass 1 or 3 colours: anything but 3 selects the gray slot, whose weight array has
  // a single element.
  const int kind = colours == 3 ? 1 : 0, deep = bitDepth == 16 ? 1 : 0;
  const std::size_t entries = entriesFor(bitDepth);
  std::call_once(once[kind][deep], [&] {
    tables[kind][deep] = buildTables(colours, entries, colours == 3 ? kRec709 : kGrayWeight,
                                     [](int, double v) { return srgbToLinear(v); });
  });
  return viewOf(tables[kind][deep], colours, entries);
}

LuminanceTables linearTables(int bitDepth) {
  static std::once_flag once[2];
  static std::vector<std::uint32_t> tables[2];
  const int deep = bitDepth == 16 ? 1 : 0;
  const std::size_t entries = entriesFor(bitDepth);
  // The samples are linear already, so the transfer is the identity and an entry is simply the
  // channel's weight times v / top.
  std::call_once(once[deep], [&] { tables[deep] = buildTables(3, entries, kRec709, [](int, double v) { return v; }); });
  return viewOf(tables[deep], 3, entries);
}

namespace {

struct ProfileCloser {
  void operator()(void *profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// Empty or unreadable bytes both give an empty Profile, so callers need a single null test.
Profile openProfile(std::span<const std::uint8_t> bytes) {
  if (bytes.empty())
    return Profile();
  return Profile(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
}

// The profile's colour space has to match the samples, because Little CMS would otherwise read the
// channels with the wrong meaning. Alpha plays no part in the match.
bool fits(cmsHPROFILE profile, Channels channels) {
  const cmsColorSpaceSignature space = cmsGetColorSpace(profile);
  switch (channels) {
  case Channels::Gray:
  case Channels::GrayAlpha:
    return space == cmsSigGrayData;
  case Channels::Rgb:
  case Channels::Rgba:
    return space == cmsSigRgbData;
  case Channels::Cmyk:
    return space == cmsSigCmykData;
  }
  return false;
}

// The row vector that takes a D50 (profile connection space) XYZ colour to Rec. 709
// luminance of linear sRGB: the luminance weights times the inverse of sRGB's colorant matrix.
std::optional<std::array<double, 3>> luminanceOfXyz() {
  Profile srgb(cmsCreate_sRGBProfile());
  if (!srgb)
    return std::nullopt;
  const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
  double m[3][3]; // columns are the colorants
  for (int c = 0; c < 3; ++c) {
    const auto *xyz = static_cast<const cmsCIEXYZ *>(cmsReadTag(srgb.get(), tags[c]));
    if (xyz == nullptr)
      return std::nullopt;
    // Rows are X, Y and Z, so m times a linear RGB column gives XYZ, and the wanted vector is the
    // weights times the inverse of m.
    m[0][c] = xyz->X;
    m[1][c] = xyz->Y;
    m[2][c] = xyz->Z;
  }
  // Solve v * m = rec709 by Cramer's rule on the transpose.
  const auto det3 = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  // Transposing turns v * m = weights into t * v = weights, the column form that Cramer's rule
  // solves.
  double t[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      t[i][j] = m[j][i];
  // A zero determinant means the colorants are linearly dependent and there is no unique answer.
  const double det = det3(t);
  if (det == 0)
    return std::nullopt;
  std::array<double, 3> v{};
  // Component k is the determinant with column k replaced by the luminance weights, divided by the
  // determinant of t.
  for (int k = 0; k < 3; ++k) {
    double a[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        a[i][j] = j == k ? kRec709[i] : t[i][j];
    v[static_cast<std::size_t>(k)] = det3(a) / det;
  }
  return v;
}

} // namespace

std::optional<LuminanceTables> profileTables(std::span<const std::uint8_t> bytes, Channels channels, int bitDepth) {
  Profile profile = openProfile(bytes);
  // The null test has to come first, as the other two use the handle. A CMYK profile can pass fits
  // but is never a matrix shaper, so it ends here.
  if (!profile || !fits(profile.get(), channels) || !cmsIsMatrixShaper(profile.get()))
    return std::nullopt;
  const std::size_t entries = entriesFor(bitDepth);
  LuminanceTables result;
  if (channels == Channels::Gray || channels == Channels::GrayAlpha) {
    // Gray maps onto the white point, which is white in linear sRGB too: its luminance is the curve.
    const auto *curve = static_cast<const cmsToneCurve *>(cmsReadTag(profile.get(), cmsSigGrayTRCTag));
    if (curve == nullptr)
      return std::nullopt;
    result.storage = buildTables(1, entries, kGrayWeight, [&](int, double v) {
      return static_cast<double>(cmsEvalToneCurveFloat(curve, static_cast<cmsFloat32Number>(v)));
    });
    result.colours = 1;
  } else {
    const auto toLuminance = luminanceOfXyz();
    const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    const cmsTagSignature curveTags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    double weights[3];
    const cmsToneCurve *curves[3];
    for (int c = 0; c < 3; ++c) {
      // Colorants and curves read from tags belong to the profile: they must not be freed, and the
      // tables have to be built while it is open.
      const auto *xyz = static_cast<const cmsCIEXYZ *>(cmsReadTag(profile.get(), colorants[c]));
      curves[c] = static_cast<const cmsToneCurve *>(cmsReadTag(profile.get(), curveTags[c]));
      if (xyz == nullptr || curves[c] == nullptr || !toLuminance)
        return std::nullopt;
      // The luminance of this channel at full strength. With sRGB's own colorants the three
      // weights come back as the Rec. 709 ones, up to rounding.
      weights[c] = (*toLuminance)[0] * xyz->X + (*toLuminance)[1] * xyz->Y + (*toLuminance)[2] * xyz->Z;
    }
    result.storage = buildTables(3, entries, weights, [&](int c, double v) {
      return static_cast<double>(cmsEvalToneCurveFloat(curves[c], static_cast<cmsFloat32Number>(v)));
    });
    result.colours = 3;
  }
  // The pointers are taken after storage has its final contents. Moving the result keeps the
  // vector's buffer and thus the pointers; a plain member-wise copy would still point into the
  // source's buffer.
  const LuminanceTables view = viewOf(result.storage, result.colours, entries);
  result.table = view.table;
  return result;
}

// Returns 0 for 16-bit CMYK, which create takes as unsupported.
std::uint32_t lcmsFormat(const RowFormat &format) {
  const bool deep = format.bitDepth == 16;
  switch (format.channels) {
  case Channels::Gray:
    return deep ? TYPE_GRAY_16 : TYPE_GRAY_8;
  case Channels::GrayAlpha:
    return deep ? TYPE_GRAYA_16 : TYPE_GRAYA_8;
  case Channels::Rgb:
    return deep ? TYPE_RGB_16 : TYPE_RGB_8;
  case Channels::Rgba:
    return deep ? TYPE_RGBA_16 : TYPE_RGBA_8;
  case Channels::Cmyk:
    if (deep)
      return 0;
    // The reversed layout flips the ink scale, so a stored 255 is read as no ink.
    return format.cmykInverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8;
  }
  return 0;
}

// Has sRGB's primaries and D65 white but a straight curve, so converted samples are linear light.
// The caller owns the returned handle and must close it; null means failure.
void *openLinearSrgbProfile() {
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0}, {0.1500, 0.0600, 1.0}};
  cmsToneCurve *linear = cmsBuildGamma(nullptr, 1.0);
  if (linear == nullptr)
    return nullptr;
  cmsToneCurve *curves[3] = {linear, linear, linear};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  // The new profile keeps its own copy of the curve, so this one is released whether or not the
  // creation succeeded.
  cmsFreeToneCurve(linear);
  return profile;
}

std::unique_ptr<ProfileTransform> ProfileTransform::create(std::span<const std::uint8_t> bytes,
                                                           const RowFormat &format) {
  Profile source = openProfile(bytes);
  const std::uint32_t input = lcmsFormat(format);
  // Unlike profileTables, this doesn't ask for a matrix profile, so table-based RGB and CMYK
  // profiles are accepted too.
  if (!source || input == 0 || !fits(source.get(), format.channels))
    return nullptr;
  Profile target(openLinearSrgbProfile());
  if (!target)
    return nullptr;
  const bool alpha = hasAlpha(format.channels);
  // The output is RGB even for gray input. Little CMS doesn't carry alpha across unless told to,
  // hence the flag. Both profiles may close on return, since the finished transform doesn't need
  // them.
  cmsHTRANSFORM transform = cmsCreateTransform(source.get(), input, target.get(), alpha ? TYPE_RGBA_16 : TYPE_RGB_16,
                                               INTENT_RELATIVE_COLORIMETRIC, alpha ? cmsFLAGS_COPY_ALPHA : 0);
  if (transform == nullptr)
    return nullptr;
  return std::unique_ptr<ProfileTransform>(new ProfileTransform(transform));
}

ProfileTransform::~ProfileTransform() { cmsDeleteTransform(transform_); }

// Converts one row of width pixels laid out as in the format given to create. out needs room for
// three 16-bit values per pixel, or four with alpha.
void ProfileTransform::convert(const std::uint8_t *samples, std::uint16_t *out, int width) const {
  cmsDoTransform(transform_, samples, out, static_cast<cmsUInt32Number>(width));
}

} // namespace quillmar::hashing

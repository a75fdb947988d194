// HEIF/HEIC and AVIF through libheif: the primary image, its stored pixels (no rotation, mirror
// or crop applied), with its ICC profile or the primaries of its colour description.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

#include <lcms2.h>
#include <libheif/heif.h>

#include "main/hashing/decoders.h"

namespace quillmar::hashing {

namespace {

// The state behind libheif's read callbacks: `position` is this reader's own file offset, moved by
// readBytes and seekTo and reported by `position()`, so the descriptor's shared offset plays no
// part.
struct Reader {
  const Source *source;
  std::int64_t position = 0;
};

std::int64_t position(void *user) { return static_cast<Reader *>(user)->position; }

// Fills the whole request or fails: pread may return fewer bytes than asked, so the loop carries
// on from where it stopped. End of file and a read error both give 1, which keeps a truncated file
// from passing as a short read.
int readBytes(void *data, std::size_t size, void *user) {
  auto *reader = static_cast<Reader *>(user);
  auto *out = static_cast<std::uint8_t *>(data);
  while (size > 0) {
    const ssize_t got = pread(reader->source->fd, out, size, static_cast<off_t>(reader->position));
    if (got <= 0)
      return 1;
    out += got;
    size -= static_cast<std::size_t>(got);
    reader->position += got;
  }
  return 0;
}

int seekTo(std::int64_t target, void *user) {
  auto *reader = static_cast<Reader *>(user);
  // A target equal to the size is accepted, since the end is a valid position; a read of one or
  // more bytes from there then fails in readBytes.
  if (target < 0 || target > reader->source->size)
    return 1;
  reader->position = target;
  return 0;
}

// The size was fixed by fstat before decoding, so the answer is immediate: a target is either
// inside the file or beyond its end, and there is nothing to wait for.
heif_reader_grow_status waitForSize(std::int64_t target, void *user) {
  return target <= static_cast<Reader *>(user)->source->size ? heif_reader_grow_status_size_reached
                                                             : heif_reader_grow_status_size_beyond_eof;
}

// These deleters hand each libheif object to its own release function, so the early returns in
// decodeHeif need no cleanup code.
struct ContextFree {
  void operator()(heif_context *ctx) const { heif_context_free(ctx); }
};
struct HandleFree {
  void operator()(heif_image_handle *handle) const { heif_image_handle_release(handle); }
};
struct ImageFree {
  void operator()(heif_image *image) const { heif_image_release(image); }
};
struct OptionsFree {
  void operator()(heif_decoding_options *options) const { heif_decoding_options_free(options); }
};

// The colour description's primaries as an RGB profile, when they are not sRGB's; a transfer
// other than linear or the gamma curves is taken as sRGB's, like an untagged image.
std::vector<std::uint8_t> nclxProfile(const heif_image_handle *handle) {
  heif_color_profile_nclx *nclx = nullptr;
  if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok || nclx == nullptr)
    return {};
  std::unique_ptr<heif_color_profile_nclx, void (*)(heif_color_profile_nclx *)> owned(nclx,
                                                                                      heif_nclx_color_profile_free);
  const auto transfer = nclx->transfer_characteristics;
  const bool srgbPrimaries = nclx->color_primaries == heif_color_primaries_ITU_R_BT_709_5 ||
                             nclx->color_primaries == heif_color_primaries_unspecified;
  const bool linear = transfer == heif_transfer_characteristic_linear;
  const bool gamma22 = transfer == heif_transfer_characteristic_ITU_R_BT_470_6_System_M;
  const bool gamma28 = transfer == heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G;
  // Empty means "treat as untagged", which already gives sRGB. Rec. 709 primaries with a linear or
  // pure gamma transfer still go on to get a profile, because the untagged path would apply the
  // wrong curve.
  if (srgbPrimaries && !linear && !gamma22 && !gamma28)
    return {};
  // libheif gives the chromaticities as float, lcms2 takes double.
  const auto xyY = [](float x, float y) { return cmsCIExyY{static_cast<double>(x), static_cast<double>(y), 1.0}; };
  const cmsCIExyY white = xyY(nclx->color_primary_white_x, nclx->color_primary_white_y);
  const cmsCIExyYTRIPLE primaries = {xyY(nclx->color_primary_red_x, nclx->color_primary_red_y),
                                     xyY(nclx->color_primary_green_x, nclx->color_primary_green_y),
                                     xyY(nclx->color_primary_blue_x, nclx->color_primary_blue_y)};
  // sRGB's curve as lcms2 parametric type 4.
  const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve *curve = linear    ? cmsBuildGamma(nullptr, 1.0)
                        : gamma22 ? cmsBuildGamma(nullptr, 2.2)
                        : gamma28 ? cmsBuildGamma(nullptr, 2.8)
                                  : cmsBuildParametricToneCurve(nullptr, 4, srgb);
  if (curve == nullptr)
    return {};
  // One curve serves all three channels, so it is freed once, not per slot, and before the profile
  // is checked so that a failure does not leak it.
  cmsToneCurve *curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  if (profile == nullptr)
    return {};
  cmsUInt32Number size = 0;
  std::vector<std::uint8_t> bytes;
  // The first call, with no buffer, only reports the size; the second writes the bytes. If either
  // fails the result is empty and the image counts as untagged.
  if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
      bytes.clear();
  }
  cmsCloseProfile(profile);
  return bytes;
}

} // namespace

// Works from cheap to costly: header, size limit and memory estimate come first, then the colour
// profile, then the whole-image decode. The sink hears nothing until the decode has succeeded, so
// a corrupt image is refused before `begin`.
bool decodeHeif(const Source &source, RowSink &sink) {
  std::unique_ptr<heif_context, ContextFree> ctx(heif_context_alloc());
  if (!ctx)
    return false;
  // 16384 squared is kMaxPixels, so libheif is given the same area limit while it parses, ahead of
  // the withinDecodeLimit check below.
  heif_context_set_maximum_image_size_limit(ctx.get(), 16384);
  heif_reader reader{};
  reader.reader_api_version = 1;
  reader.get_position = position;
  reader.read = readBytes;
  reader.seek = seekTo;
  reader.wait_for_file_size = waitForSize;
  Reader state{&source};
  if (heif_context_read_from_reader(ctx.get(), &reader, &state, nullptr).code != heif_error_Ok)
    return false;
  heif_image_handle *rawHandle = nullptr;
  if (heif_context_get_primary_image_handle(ctx.get(), &rawHandle).code != heif_error_Ok)
    return false;
  std::unique_ptr<heif_image_handle, HandleFree> handle(rawHandle);
  const int width = heif_image_handle_get_width(handle.get()), height = heif_image_handle_get_height(handle.get());
  if (!withinDecodeLimit(width, height))
    return false;
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  const int bits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
  const bool deep = bits > 8;
  const int channels = alpha ? 4 : 3;
  // libheif decodes whole: the coded planes (up to 4:4:4 plus alpha) and the interleaved RGB
  // output, each sample 1 or 2 bytes, and the codec's own frames besides.
  const std::int64_t sampleBytes = deep ? 2 : 1;
  // The channels count twice, once for the coded planes and once for the RGB output, plus 32 MiB
  // for the codec. A 4000 x 3000 8-bit image without alpha needs 12,000,000 * 6 + 33,554,432 =
  // 105,554,432 bytes and passes; the same budget allows far fewer pixels when samples are deep or
  // alpha is present. The 64-bit width keeps the product from overflowing.
  const std::int64_t need = std::int64_t{width} * height * sampleBytes * (channels + channels) + (32 << 20);
  if (need > kMemoryBudget)
    return false;

  RowFormat format;
  format.width = width;
  format.height = height;
  format.channels = alpha ? Channels::Rgba : Channels::Rgb;
  format.bitDepth = deep ? 16 : 8;
  const auto profileType = heif_image_handle_get_color_profile_type(handle.get());
  // An embedded ICC profile is passed on as it stands, while an nclx description is first turned
  // into one, so the sink sees a single form of colour information.
  if (profileType == heif_color_profile_type_prof || profileType == heif_color_profile_type_rICC) {
    const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle.get());
    // A profile that is empty, over 16 MiB or unreadable is dropped without failing the image,
    // which is then treated as untagged.
    if (size > 0 && size <= 16u << 20) {
      format.iccProfile.resize(size);
      if (heif_image_handle_get_raw_color_profile(handle.get(), format.iccProfile.data()).code != heif_error_Ok)
        format.iccProfile.clear();
    }
  } else if (profileType == heif_color_profile_type_nclx) {
    format.iccProfile = nclxProfile(handle.get());
  }

  std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
  if (!options)
    return false;
  options->ignore_transformations = 1;
  // Interleaved output matches the packed samples RowSink expects; deep images are asked for in a
  // fixed byte order, which the widening loop below relies on.
  const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                  : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  heif_image *rawImage = nullptr;
  if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, chroma, options.get()).code != heif_error_Ok)
    return false;
  std::unique_ptr<heif_image, ImageFree> image(rawImage);
  int stride = 0;
  const std::uint8_t *plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  // The loops below read `height` rows of `width` pixels from the plane, so a decoded image of any
  // other size would be read out of bounds or misaligned.
  if (plane == nullptr || heif_image_get_width(image.get(), heif_channel_interleaved) != width ||
      heif_image_get_height(image.get(), heif_channel_interleaved) != height)
    return false;
  if (!sink.begin(format))
    return false;
  if (!deep) {
    // Rows are found by stride, not by width times channels, because libheif may pad them.
    for (int y = 0; y < height; ++y)
      sink.row(y, width, plane + static_cast<std::size_t>(stride) * static_cast<std::size_t>(y));
    return true;
  }
  // 10 or 12 bits, little-endian, widened to 16 bits.
  const int range = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);
  // The largest sample value: 1023 for 10 bits, 4095 for 12. A range outside 1..15 falls back to
  // 65535, which makes the scaling below leave values unchanged.
  const std::uint32_t top = range > 0 && range < 16 ? (1u << range) - 1 : 65535;
  std::vector<std::uint16_t> row(static_cast<std::size_t>(width) * static_cast<std::size_t>(channels));
  for (int y = 0; y < height; ++y) {
    const std::uint8_t *in = plane + static_cast<std::size_t>(stride) * static_cast<std::size_t>(y);
    for (std::size_t i = 0; i < row.size(); ++i) {
      // Put together from single bytes, so the result does not depend on the host's byte order;
      // `row` then holds native uint16, as RowFormat requires for 16-bit samples.
      const std::uint32_t value = in[2 * i] | (std::uint32_t{in[2 * i + 1]} << 8);
      // Scales 0..top onto 0..65535, rounding to nearest: with 10 bits, 512 becomes (512 * 65535 +
      // 511) / 1023 = 32800, and 1023 becomes exactly 65535. Without the clamp a stray value above
      // `top` would wrap in the cast. Even 65535 * 65535 + 32767 fits in 32 unsigned bits.
      row[i] = static_cast<std::uint16_t>((std::min(value, top) * 65535 + top / 2) / top);
    }
    // The same buffer is refilled for each row, which works because a sink may use the samples
    // only during the call.
    sink.row(y, width, reinterpret_cast<const std::uint8_t *>(row.data()));
  }
  return true;
}

} // namespace quillmar::hashing

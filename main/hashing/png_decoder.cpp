// PNG through libspng, streamed row by row; Adam7 passes go straight into the thumbnail.
#include <bit>
#include <memory>
#include <vector>

#include <spng.h>

#include "main/hashing/decoders.h"

namespace quillmar::hashing {

namespace {

// One ancillary chunk, and all of them kept together (profiles, text): real files stay far below.
constexpr std::size_t kMaxChunkBytes = 16 << 20;
constexpr std::size_t kMaxChunkCache = 32 << 20;

// Reads through the file, refusing to read past `cap` bytes in all: metadata plus twice the
// image's filtered data (a real encoder never writes more than that), so that the time spent
// follows the pixels and not whatever else a file holds.
struct Reader {
  std::FILE *file;
  std::uint64_t read = 0, cap = kMaxMetadataBytes;
};

int readStream(spng_ctx *, void *user, void *dest, std::size_t length) {
  auto *reader = static_cast<Reader *>(user);
  if (reader->read + length > reader->cap)
    return SPNG_IO_ERROR;
  const std::size_t got = std::fread(dest, 1, length, reader->file);
  reader->read += got;
  return got == length ? SPNG_OK : SPNG_IO_EOF;
}

struct ContextFree {
  void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
};

// Adam7: where each pass's pixels sit.
constexpr int kPassX0[7] = {0, 4, 0, 2, 0, 1, 0}, kPassDx[7] = {8, 8, 4, 4, 2, 2, 1};

} // namespace

bool decodePng(const Source &source, RowSink &sink) {
  std::unique_ptr<spng_ctx, ContextFree> ctx(spng_ctx_new(0));
  if (!ctx)
    return false;
  Reader reader{source.file};
  spng_ctx *png = ctx.get();
  if (spng_set_png_stream(png, readStream, &reader) != 0 || spng_set_image_limits(png, kMaxSide, kMaxSide) != 0 ||
      spng_set_chunk_limits(png, kMaxChunkBytes, kMaxChunkCache) != 0)
    return false;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(png, &ihdr) != 0 || !withinDecodeLimit(ihdr.width, ihdr.height))
    return false;

  spng_trns trns{};
  const bool transparent = spng_get_trns(png, &trns) == 0;
  const bool deep = ihdr.bit_depth == 16;
  RowFormat format;
  format.width = static_cast<int>(ihdr.width);
  format.height = static_cast<int>(ihdr.height);
  format.bitDepth = deep ? 16 : 8;
  int fmt = SPNG_FMT_PNG; // the file's own layout, 16-bit samples in host order
  switch (ihdr.color_type) {
  case SPNG_COLOR_TYPE_GRAYSCALE:
    format.channels = transparent ? Channels::GrayAlpha : Channels::Gray;
    if (transparent)
      fmt = deep ? SPNG_FMT_GA16 : SPNG_FMT_GA8;
    else if (!deep)
      fmt = SPNG_FMT_G8;
    break;
  case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
    format.channels = Channels::GrayAlpha;
    break;
  case SPNG_COLOR_TYPE_TRUECOLOR:
    format.channels = transparent ? Channels::Rgba : Channels::Rgb;
    if (transparent)
      fmt = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
    break;
  case SPNG_COLOR_TYPE_INDEXED:
    format.channels = transparent ? Channels::Rgba : Channels::Rgb;
    format.bitDepth = 8;
    fmt = transparent ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
    break;
  case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
    format.channels = Channels::Rgba;
    break;
  default:
    return false;
  }
  spng_iccp iccp{};
  if (spng_get_iccp(png, &iccp) == 0 && iccp.profile != nullptr)
    format.iccProfile.assign(iccp.profile, iccp.profile + iccp.profile_len);

  // The filtered data of all passes is at most (1 + 8 bytes per pixel) per pixel.
  const std::uint64_t pixelBytes = static_cast<std::uint64_t>(channelCount(format.channels)) * (deep ? 2 : 1);
  const std::uint64_t rowBytes = pixelBytes * ihdr.width;
  reader.cap = reader.read + kMaxMetadataBytes + 2 * (rowBytes + 8) * ihdr.height;
  if (spng_decode_image(png, nullptr, 0, fmt, SPNG_DECODE_PROGRESSIVE | (transparent ? SPNG_DECODE_TRNS : 0)) != 0)
    return false;
  if (!sink.begin(format))
    return false;
  std::vector<std::uint8_t> row(rowBytes);
  const bool interlaced = ihdr.interlace_method == SPNG_INTERLACE_ADAM7;
  for (;;) {
    spng_row_info info{};
    if (spng_get_row_info(png, &info) != 0)
      return false;
    // Each scanline comes as decoded, the pixels of an Adam7 pass packed together.
    const int status = spng_decode_scanline(png, row.data(), row.size());
    if (status != 0 && status != SPNG_EOI)
      return false;
    const int y = static_cast<int>(info.row_num);
    if (!interlaced) {
      sink.row(y, format.width, row.data());
    } else {
      const int pass = info.pass, x0 = kPassX0[pass], dx = kPassDx[pass];
      sink.pixels(y, x0, dx, (format.width - x0 + dx - 1) / dx, row.data());
    }
    // The last row ends the work: whatever follows the image data is never inflated.
    if (status == SPNG_EOI)
      return true;
  }
}

} // namespace quillmar::hashing

// PNG through libpng, streamed row by row (interlaced files are gathered whole first).
#include <bit>
#include <vector>

#include <png.h>

#include "main/hashing/decoders.h"

namespace quillmar::hashing {

namespace {

// Ancillary chunks (text, profiles) are small in real files; a huge one is refused.
constexpr png_alloc_size_t kMaxChunkBytes = 16 * 1024 * 1024;

// libpng's default handlers print to standard error; these stay silent and return by longjmp.
[[noreturn]] void failDecode(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void ignoreWarning(png_structp, png_const_charp) {}

struct State {
  png_structp png = nullptr;
  png_infop info = nullptr;
  RowFormat format;
  std::vector<std::uint8_t> pixels;
  std::vector<png_bytep> rows;
};

bool run(State *state, std::FILE *file, RowSink &sink) {
  png_structp png = state->png;
  png_infop info = state->info;
  if (setjmp(png_jmpbuf(png)))
    return false;
  png_set_user_limits(png, kMaxSide, kMaxSide);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_set_chunk_cache_max(png, 1000);
  png_init_io(png, file);
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
  if (!withinDecodeLimit(width, height))
    return false;

  if (colorType == PNG_COLOR_TYPE_PALETTE)
    png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
    png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_tRNS_to_alpha(png);
  if (bitDepth == 16 && std::endian::native == std::endian::little)
    png_set_swap(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);

  RowFormat &format = state->format;
  format.width = static_cast<int>(width);
  format.height = static_cast<int>(height);
  format.bitDepth = png_get_bit_depth(png, info) == 16 ? 16 : 8;
  switch (png_get_channels(png, info)) {
  case 1:
    format.channels = Channels::Gray;
    break;
  case 2:
    format.channels = Channels::GrayAlpha;
    break;
  case 3:
    format.channels = Channels::Rgb;
    break;
  case 4:
    format.channels = Channels::Rgba;
    break;
  default:
    return false;
  }
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profileLength = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &profileLength) && profile != nullptr)
    format.iccProfile.assign(profile, profile + profileLength);
  if (!sink.begin(format))
    return false;

  const std::size_t stride = png_get_rowbytes(png, info);
  if (passes == 1) {
    state->pixels.resize(stride);
    for (int y = 0; y < format.height; ++y) {
      png_read_row(png, state->pixels.data(), nullptr);
      sink.row(y, state->pixels.data());
    }
    return true;
  }
  // Adam7 delivers each row in seven passes: the whole image has to be gathered first.
  state->pixels.resize(stride * height);
  state->rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y)
    state->rows[y] = state->pixels.data() + stride * y;
  png_read_image(png, state->rows.data());
  for (int y = 0; y < format.height; ++y)
    sink.row(y, state->rows[static_cast<std::size_t>(y)]);
  return true;
}

} // namespace

bool decodePng(std::FILE *file, RowSink &sink) {
  State state;
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, failDecode, ignoreWarning);
  if (state.png == nullptr)
    return false;
  state.info = png_create_info_struct(state.png);
  bool ok = false;
  if (state.info != nullptr)
    ok = run(&state, file, sink);
  png_destroy_read_struct(&state.png, &state.info, nullptr);
  return ok;
}

} // namespace quillmar::hashing

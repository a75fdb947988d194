// PNG through libpng's progressive reader, for what png_direct.cpp leaves: rows (and each Adam7 pass's rows, packed) go
// straight into the thumbnail as they are inflated, and feeding stops at the last row.
#include <bit>
#include <csetjmp>
#include <vector>

#include <png.h>

#include "main/hashing/decoders.h"

namespace quillmar::hashing {

namespace {

// One kept ancillary chunk (the ICC profile) at most, and how many chunks libpng caches.
constexpr png_alloc_size_t kMaxChunkBytes = 16 << 20;
constexpr png_uint_32 kMaxCachedChunks = 1000;

// Ancillary chunks that change nothing here: skipped unread into memory (whatever length they
// claim), like every unknown chunk. PLTE, tRNS and iCCP are kept.
constexpr png_byte kIgnored[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0sTER\0"
                                "tEXt\0tIME\0zTXt";

// Adam7: where each pass's pixels sit.
constexpr std::uint32_t kPassX0[7] = {0, 4, 0, 2, 0, 1, 0}, kPassY0[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr std::uint32_t kPassDx[7] = {8, 8, 4, 4, 2, 2, 1}, kPassDy[7] = {8, 8, 8, 4, 4, 2, 2};

std::uint32_t passCount(std::uint32_t size, std::uint32_t start, std::uint32_t step) {
  return size > start ? (size - start + step - 1) / step : 0;
}

struct State {
  png_structp png = nullptr;
  png_infop info = nullptr;
  RowSink *sink = nullptr;
  RowFormat format;
  bool interlaced = false, failed = false, done = false;
  std::uint64_t rowsLeft = 0;  // rows of all passes still to come
  std::uint64_t dataBytes = 0; // the filtered data of all passes, once the header is known

  State() = default;
  State(const State &) = delete;
  State &operator=(const State &) = delete;
  ~State() { png_destroy_read_struct(&png, &info, nullptr); }
};

// libpng's default handlers print to standard error; these stay silent and return by longjmp.
[[noreturn]] void failDecode(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void ignoreWarning(png_structp, png_const_charp) {}

State *stateOf(png_structp png) { return static_cast<State *>(png_get_progressive_ptr(png)); }

// Nothing may unwind through libpng: a C++ failure in a callback is turned into a libpng error
// after its handler has finished.
template <typename Body> void guarded(png_structp png, Body body) {
  bool ok = false;
  try {
    ok = body();
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    stateOf(png)->failed = true;
    png_error(png, "refused");
  }
}

void onInfo(png_structp png, png_infop info) {
  guarded(png, [&] {
    State *state = stateOf(png);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
    if (!withinDecodeLimit(width, height))
      return false;
    if (colourType == PNG_COLOR_TYPE_PALETTE)
      png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
      png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
      png_set_tRNS_to_alpha(png);
    if (bitDepth == 16 && std::endian::native == std::endian::little)
      png_set_swap(png);
    // No interlace handling: each pass's rows come packed, and land where their pixels sit.
    png_read_update_info(png, info);
    RowFormat &format = state->format;
    format.width = static_cast<int>(width);
    format.height = static_cast<int>(height);
    format.bitDepth = png_get_bit_depth(png, info) == 16 ? 16 : 8;
    static constexpr Channels kChannels[] = {Channels::Gray, Channels::GrayAlpha, Channels::Rgb, Channels::Rgba};
    const int channels = png_get_channels(png, info);
    if (channels < 1 || channels > 4)
      return false;
    format.channels = kChannels[channels - 1];
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileLength) && profile != nullptr)
      format.iccProfile.assign(profile, profile + profileLength);
    state->interlaced = interlace == PNG_INTERLACE_ADAM7;
    const std::uint64_t pixelBytes = static_cast<std::uint64_t>(channels) * (format.bitDepth == 16 ? 2u : 1u);
    state->rowsLeft = 0;
    for (std::size_t pass = 0; pass < (state->interlaced ? 7u : 1u); ++pass) {
      const std::uint64_t cols = state->interlaced ? passCount(width, kPassX0[pass], kPassDx[pass]) : width;
      const std::uint64_t rows = state->interlaced ? passCount(height, kPassY0[pass], kPassDy[pass]) : height;
      if (cols == 0)
        continue;
      state->rowsLeft += rows;
      state->dataBytes += rows * (1 + cols * pixelBytes);
    }
    return state->sink->begin(format);
  });
}

void onRow(png_structp png, png_bytep row, png_uint_32 rowNumber, int pass) {
  guarded(png, [&] {
    State *state = stateOf(png);
    if (row == nullptr || state->rowsLeft == 0)
      return true;
    const int width = state->format.width;
    if (!state->interlaced) {
      state->sink->row(static_cast<int>(rowNumber), width, row);
    } else {
      const auto p = static_cast<std::size_t>(pass);
      const auto y = static_cast<int>(rowNumber * kPassDy[p] + kPassY0[p]);
      const auto count = passCount(static_cast<std::uint32_t>(width), kPassX0[p], kPassDx[p]);
      state->sink->pixels(y, static_cast<int>(kPassX0[p]), static_cast<int>(kPassDx[p]), static_cast<int>(count), row);
    }
    // The last row ends the work: no more data is fed, and libpng inflates nothing past it.
    if (--state->rowsLeft == 0)
      state->done = true;
    return true;
  });
}

// Everything that can longjmp runs here; nothing with a destructor lives in this frame.
bool run(State *state, const Source &source, std::vector<png_byte> *buffer) {
  png_structp png = state->png;
  if (setjmp(png_jmpbuf(png)))
    return false;
  png_set_user_limits(png, kMaxSide, kMaxSide);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_set_chunk_cache_max(png, kMaxCachedChunks);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnored, static_cast<int>(sizeof kIgnored / 5));
  png_set_progressive_read_fn(png, state, onInfo, onRow, nullptr);
  // Bytes fed are capped: metadata, then twice the image's filtered data (no encoder writes
  // more), so that time follows the pixels and not whatever else a file holds.
  std::uint64_t fed = 0;
  while (!state->done) {
    const std::uint64_t cap = kMaxMetadataBytes + 2 * state->dataBytes;
    if (fed >= cap)
      return false;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer->size(), cap - fed));
    const std::size_t got = std::fread(buffer->data(), 1, want, source.file);
    if (got == 0)
      return false; // cut short
    fed += got;
    png_process_data(png, state->info, buffer->data(), got);
  }
  return !state->failed;
}

} // namespace

bool decodePng(const Source &source, RowSink &sink) {
  switch (decodePngDirect(source, sink)) {
  case PngDirect::Done:
    return true;
  case PngDirect::Failed:
    return false;
  case PngDirect::NotMine:
    break;
  }
  return decodePngWithLibpng(source, sink);
}

bool decodePngWithLibpng(const Source &source, RowSink &sink) {
  State state;
  state.sink = &sink;
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, failDecode, ignoreWarning);
  if (state.png == nullptr)
    return false;
  state.info = png_create_info_struct(state.png);
  if (state.info == nullptr)
    return false;
  std::vector<png_byte> buffer(64 * 1024);
  return run(&state, source, &buffer);
}

} // namespace quillmar::hashing

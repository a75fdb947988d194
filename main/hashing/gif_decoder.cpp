// GIF through giflib: the first frame on its logical screen, the rest of the screen transparent.
// Rows stream into the sink as they are decoded, interlaced or not.
#include <algorithm>
#include <memory>
#include <vector>

#include <gif_lib.h>

#include "main/hashing/decoders.h"

namespace quillmar::hashing {

namespace {

// Reads through the file, counting; extension blocks before the first image are capped.
struct Reader {
  std::FILE *file;
  std::int64_t read = 0;
};

int readFromFile(GifFileType *gif, GifByteType *bytes, int count) {
  auto *reader = static_cast<Reader *>(gif->UserData);
  const auto got = std::fread(bytes, 1, static_cast<std::size_t>(count), reader->file);
  reader->read += static_cast<std::int64_t>(got);
  return static_cast<int>(got);
}

struct GifCloser {
  void operator()(GifFileType *gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

} // namespace

bool decodeGif(const Source &source, RowSink &sink) {
  int error = 0;
  Reader reader{source.file};
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, readFromFile, &error));
  if (!gif)
    return false;
  int transparent = -1;
  for (;;) {
    if (reader.read > kMaxMetadataBytes)
      return false;
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) != GIF_OK)
      return false;
    if (type == TERMINATE_RECORD_TYPE)
      return false; // no image at all
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType *block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK)
        return false;
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4)
        transparent = (block[1] & 1) ? block[4] : -1;
      while (block != nullptr) {
        if (reader.read > kMaxMetadataBytes || DGifGetExtensionNext(gif.get(), &block) != GIF_OK)
          return false;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE)
      continue;
    if (DGifGetImageDesc(gif.get()) != GIF_OK)
      return false;
    break;
  }

  const GifImageDesc &frame = gif->Image;
  const ColorMapObject *colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  // A screen of 0 x 0 occurs in the wild: the frame's own extent stands in for it.
  const int screenWidth = gif->SWidth > 0 ? gif->SWidth : frame.Left + frame.Width;
  const int screenHeight = gif->SHeight > 0 ? gif->SHeight : frame.Top + frame.Height;
  if (!withinDecodeLimit(screenWidth, screenHeight) || !withinDecodeLimit(frame.Width, frame.Height) ||
      colours == nullptr || frame.Left < 0 || frame.Top < 0)
    return false;

  RowFormat format;
  format.width = screenWidth;
  format.height = screenHeight;
  format.channels = Channels::Rgba;
  format.bitDepth = 8;
  if (!sink.begin(format))
    return false;
  // The part of the frame on the screen; everything else stays transparent black (never sent).
  const int left = std::min(frame.Left, screenWidth), right = std::min(frame.Left + frame.Width, screenWidth);
  std::vector<GifByteType> indices(static_cast<std::size_t>(frame.Width));
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(std::max(right - left, 0)) * 4);
  const auto deliver = [&](int frameY) {
    const int y = frame.Top + frameY;
    if (y >= screenHeight || right <= left)
      return;
    for (int x = left; x < right; ++x) {
      const int index = indices[static_cast<std::size_t>(x - frame.Left)];
      std::uint8_t *pixel = rgba.data() + static_cast<std::size_t>(x - left) * 4;
      if (index == transparent || index >= colours->ColorCount) {
        std::fill_n(pixel, 4, std::uint8_t{0});
        continue;
      }
      const GifColorType &colour = colours->Colors[index];
      pixel[0] = colour.Red;
      pixel[1] = colour.Green;
      pixel[2] = colour.Blue;
      pixel[3] = 255;
    }
    sink.pixels(y, left, 1, right - left, rgba.data());
  };
  const auto readRow = [&](int frameY) {
    if (DGifGetLine(gif.get(), indices.data(), frame.Width) != GIF_OK)
      return false;
    deliver(frameY);
    return true;
  };
  if (!frame.Interlace) {
    for (int y = 0; y < frame.Height; ++y)
      if (!readRow(y))
        return false;
    return true;
  }
  // Four passes, each row once.
  constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int y = kStart[pass]; y < frame.Height; y += kStep[pass])
      if (!readRow(y))
        return false;
  return true;
}

} // namespace quillmar::hashing

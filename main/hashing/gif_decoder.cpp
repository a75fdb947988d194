// GIF through giflib: the first frame on its logical screen, the rest of the screen transparent.
#include <algorithm>
#include <memory>
#include <vector>

#include <gif_lib.h>

#include "main/hashing/decoders.h"

namespace quillmar::hashing {

namespace {

int readFromFile(GifFileType *gif, GifByteType *bytes, int count) {
  return static_cast<int>(
      std::fread(bytes, 1, static_cast<std::size_t>(count), static_cast<std::FILE *>(gif->UserData)));
}

struct GifCloser {
  void operator()(GifFileType *gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// Reads the frame's index rows: in file order, or in the four passes of an interlaced frame.
bool readIndices(GifFileType *gif, int width, int height, bool interlaced, std::vector<GifByteType> &indices) {
  const auto row = [&](int y) {
    return indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
  };
  if (!interlaced) {
    for (int y = 0; y < height; ++y)
      if (DGifGetLine(gif, row(y), width) != GIF_OK)
        return false;
    return true;
  }
  constexpr int kStart[] = {0, 4, 2, 1};
  constexpr int kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int y = kStart[pass]; y < height; y += kStep[pass])
      if (DGifGetLine(gif, row(y), width) != GIF_OK)
        return false;
  return true;
}

} // namespace

bool decodeGif(std::FILE *file, RowSink &sink) {
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(file, readFromFile, &error));
  if (!gif)
    return false;
  int transparent = -1;
  for (;;) {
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
      while (block != nullptr)
        if (DGifGetExtensionNext(gif.get(), &block) != GIF_OK)
          return false;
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
      colours == nullptr)
    return false;
  std::vector<GifByteType> indices(static_cast<std::size_t>(frame.Width) * static_cast<std::size_t>(frame.Height));
  if (!readIndices(gif.get(), frame.Width, frame.Height, frame.Interlace, indices))
    return false;

  RowFormat format;
  format.width = screenWidth;
  format.height = screenHeight;
  format.channels = Channels::Rgba;
  format.bitDepth = 8;
  if (!sink.begin(format))
    return false;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(screenWidth) * 4);
  const int left = std::clamp(frame.Left, 0, screenWidth);
  const int right = std::clamp(frame.Left + frame.Width, 0, screenWidth);
  for (int y = 0; y < screenHeight; ++y) {
    std::fill(row.begin(), row.end(), std::uint8_t{0});
    const int frameY = y - frame.Top;
    if (frameY >= 0 && frameY < frame.Height) {
      const GifByteType *source =
          indices.data() + static_cast<std::size_t>(frameY) * static_cast<std::size_t>(frame.Width);
      for (int x = left; x < right; ++x) {
        const int index = source[x - frame.Left];
        if (index == transparent || index >= colours->ColorCount)
          continue;
        const GifColorType &colour = colours->Colors[index];
        std::uint8_t *pixel = row.data() + static_cast<std::size_t>(x) * 4;
        pixel[0] = colour.Red;
        pixel[1] = colour.Green;
        pixel[2] = colour.Blue;
        pixel[3] = 255;
      }
    }
    sink.row(y, row.data());
  }
  return true;
}

} // namespace quillmar::hashing

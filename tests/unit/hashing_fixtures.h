// Small image files written on the spot for the hashing tests: one writer per format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillmar::hashing::testing {

// Interleaved samples, top row first; 16-bit samples as native uint16 values.
struct Pixels {
  int width = 0, height = 0, channels = 3, bitDepth = 8;
  std::vector<std::uint16_t> samples;
  std::uint16_t &at(int x, int y, int c) {
    return samples[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) *
                       static_cast<std::size_t>(channels) +
                   static_cast<std::size_t>(c)];
  }
};

Pixels makePixels(int width, int height, int channels, int bitDepth = 8);

// channels 1 gray, 2 gray+alpha, 3 RGB, 4 RGBA; `icc` embedded when not empty; `filters` the
// PNG_FILTER_* set the writer may choose from (0: libpng's default).
void writePng(const std::string &path, const Pixels &pixels, const std::vector<std::uint8_t> &icc = {},
              bool interlaced = false, int filters = 0);
// 8-bit palette PNG: one gray+alpha pair per entry of `gray`/`alpha`, pixels hold indices.
void writePalettePng(const std::string &path, const Pixels &indices, const std::vector<std::uint8_t> &gray,
                     const std::vector<std::uint8_t> &alpha);
// channels 1 or 3 (or 4 = CMYK, stored inverted as Adobe does); `exifOrientation` 0 = no EXIF.
void writeJpeg(const std::string &path, const Pixels &pixels, int quality, bool progressive = false,
               const std::vector<std::uint8_t> &icc = {}, int exifOrientation = 0);
// Gray frames of the same size, one after another; the first is on the logical screen.
void writeGif(const std::string &path, const std::vector<Pixels> &frames);
void writeWebp(const std::string &path, const Pixels &pixels);
void writeBmp(const std::string &path, const Pixels &pixels);
void writeBytes(const std::string &path, const std::string &bytes);
std::string readBytes(const std::string &path);

// Profiles: gray with a linear curve, and RGB with sRGB primaries and a linear curve.
std::vector<std::uint8_t> linearGrayProfile();
std::vector<std::uint8_t> linearRgbProfile();

} // namespace quillmar::hashing::testing

namespace quillmar::hashing::testing {

// --- Hostile files, small on disk ---

// One PNG chunk: length, type, data, CRC.
std::string pngChunk(const std::string &type, const std::string &data);
// An IHDR chunk (with the signature before it).
std::string pngHeader(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType, bool interlaced);
// A zlib stream holding `head` followed by `zeros` zero bytes, made of one deflate block of
// zeros repeated, so that gigabytes of data take a few megabytes.
std::string zlibWithZeros(const std::string &head, std::uint64_t zeros);
// The filtered data size of an image: rows (of each Adam7 pass) with their filter byte.
std::uint64_t pngDataSize(std::uint32_t width, std::uint32_t height, int bytesPerPixel, bool interlaced);
// A black gray TIFF of `width` x `height` at `bitsPerSample` (8 or 16) in deflated square tiles of
// `tile` pixels (a multiple of 16): one tile as large as the image takes a few hundred kilobytes.
void writeTiledTiff(const std::string &path, std::uint32_t width, std::uint32_t height, int bitsPerSample,
                    std::uint32_t tile);

} // namespace quillmar::hashing::testing

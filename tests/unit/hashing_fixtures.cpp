// Writers for the hashing fixtures, straight onto the codec libraries.
#include "tests/unit/hashing_fixtures.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <QImage>
#include <gif_lib.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <zlib.h>

#include "main/hashing/colour.h"

namespace quillmar::hashing::testing {

// Starts with every sample at 0, for the caller to fill in. There is one entry per sample and not
// per byte, so 4 by 2 pixels of 3 channels give 24 entries at either bit depth. The product is
// taken in int before the cast, so the dimensions must keep it within that range.
Pixels makePixels(int width, int height, int channels, int bitDepth) {
  Pixels p;
  p.width = width;
  p.height = height;
  p.channels = channels;
  p.bitDepth = bitDepth;
  p.samples.assign(static_cast<std::size_t>(width * height * channels), 0);
  return p;
}

namespace {

// Samples keep their order and rows get no padding, which is what lets the writers below find row
// y by multiplication alone. At 16 bits, 0x1234 becomes 12 34; at any other depth a sample gives
// one byte, its low eight bits.
std::vector<std::uint8_t> bytesOf(const Pixels &p) {
  std::vector<std::uint8_t> out;
  for (auto v : p.samples) {
    if (p.bitDepth == 16) { // PNG order: big-endian
      out.push_back(static_cast<std::uint8_t>(v >> 8));
      out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    } else {
      out.push_back(static_cast<std::uint8_t>(v));
    }
  }
  return out;
}

// Takes over the profile handle and closes it, so the caller must not use it again. The first save
// has no buffer and only reports the size; the second fills the bytes.
std::vector<std::uint8_t> saveProfile(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<std::uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

} // namespace

void writePng(const std::string &path, const Pixels &pixels, const std::vector<std::uint8_t> &icc, bool interlaced,
              int filters) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  // Indexed by the channel count, so `channels` must be 1 to 4; entry 0 is only a filler.
  const int types[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGBA};
  png_set_IHDR(png, info, static_cast<png_uint_32>(pixels.width), static_cast<png_uint_32>(pixels.height),
               pixels.bitDepth, types[pixels.channels], interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The profile has to be set before png_write_info, which writes the chunks that come ahead of
  // the image data.
  if (!icc.empty())
    png_set_iCCP(png, info, "test", 0, icc.data(), static_cast<png_uint_32>(icc.size()));
  // Zero leaves the choice of row filters to libpng; any other value is a mask of the filters it
  // may use.
  if (filters != 0)
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  png_write_info(png, info);
  auto bytes = bytesOf(pixels);
  std::vector<png_bytep> rows;
  // Dividing the byte total by the height covers both depths: 3 by 2 RGB pixels at 16 bits are 36
  // bytes, so 18 a row.
  const std::size_t stride = bytes.size() / static_cast<std::size_t>(pixels.height);
  for (int y = 0; y < pixels.height; ++y)
    rows.push_back(bytes.data() + stride * static_cast<std::size_t>(y));
  // Adam7 goes over the picture in several passes, so libpng is handed all the row pointers at
  // once and makes the passes itself.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// The samples of `indices` are palette positions, one byte each. Entry i is the grey gray[i] with
// opacity alpha[i]; `alpha` may be shorter than `gray`, and PNG then takes the remaining entries
// as opaque.
void writePalettePng(const std::string &path, const Pixels &indices, const std::vector<std::uint8_t> &gray,
                     const std::vector<std::uint8_t> &alpha) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(indices.width), static_cast<png_uint_32>(indices.height), 8,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  for (auto g : gray)
    palette.push_back(png_color{g, g, g});
  png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  std::vector<png_byte> trans(alpha.begin(), alpha.end());
  png_set_tRNS(png, info, trans.data(), static_cast<int>(trans.size()), nullptr);
  png_write_info(png, info);
  auto bytes = bytesOf(indices);
  // Without interlacing there is a single pass, so rows can be written one by one from top to
  // bottom.
  for (int y = 0; y < indices.height; ++y)
    png_write_row(png, bytes.data() + static_cast<std::size_t>(y * indices.width));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

void writeJpeg(const std::string &path, const Pixels &pixels, int quality, bool progressive,
               const std::vector<std::uint8_t> &icc, int exifOrientation) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(pixels.width);
  info.image_height = static_cast<JDIMENSION>(pixels.height);
  info.input_components = pixels.channels;
  // Must be set before jpeg_set_defaults, which derives the colour space of the file from it. Four
  // channels mean CMYK here, not RGB with alpha.
  info.in_color_space = pixels.channels == 1 ? JCS_GRAYSCALE : pixels.channels == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  // Set after jpeg_set_defaults, which decides this flag itself. The marker goes with the inverted
  // storage used further down.
  if (pixels.channels == 4)
    info.write_Adobe_marker = TRUE;
  if (progressive)
    jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  // Extra markers are accepted only between jpeg_start_compress and the first scanline, so both
  // the Exif block and the profile are written here. An orientation of 0 means no Exif block.
  if (exifOrientation != 0) {
    // A minimal little-endian TIFF block with one entry: Orientation (0x0112), SHORT, 1 value.
    const std::uint8_t exif[] = {'E', 'x',  'i',  'f', 0,
                                 0,   'I',  'I',  42,  0,
                                 8,   0,    0,    0,   1,
                                 0,   0x12, 0x01, 3,   0,
                                 1,   0,    0,    0,   static_cast<std::uint8_t>(exifOrientation),
                                 0,   0,    0,    0,   0,
                                 0,   0};
    // The block is 32 bytes: 6 of Exif prefix, 8 of TIFF header ending in the directory's offset
    // 8, 2 for the entry count, 12 for the entry, and 4 zeros for no further directory.
    jpeg_write_marker(&info, JPEG_APP0 + 1, exif, sizeof exif);
  }
  if (!icc.empty())
    jpeg_write_icc_profile(&info, icc.data(), static_cast<unsigned>(icc.size()));
  auto bytes = bytesOf(pixels);
  // libjpeg passes CMYK samples through unchanged, so they are inverted here in the byte copy: 0
  // is stored as 255, and the caller's pixels stay as they were.
  if (pixels.channels == 4) // Adobe CMYK is stored inverted
    for (auto &b : bytes)
      b = static_cast<std::uint8_t>(255 - b);
  for (int y = 0; y < pixels.height; ++y) {
    JSAMPROW row = bytes.data() + static_cast<std::size_t>(y * pixels.width * pixels.channels);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(file);
}

// Needs at least one frame, since the first sets the screen size. Frames are one byte per pixel,
// and palette entry i is the grey i, so a sample of 90 shows as grey 90.
void writeGif(const std::string &path, const std::vector<Pixels> &frames) {
  int error = 0;
  GifFileType *gif = EGifOpenFileName(path.c_str(), false, &error);
  std::vector<GifColorType> colours(256);
  for (int i = 0; i < 256; ++i)
    colours[static_cast<std::size_t>(i)] =
        GifColorType{static_cast<GifByteType>(i), static_cast<GifByteType>(i), static_cast<GifByteType>(i)};
  ColorMapObject *map = GifMakeMapObject(256, colours.data());
  // Selects GIF89a, and must precede the screen descriptor because the file's signature is written
  // with it.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, frames[0].width, frames[0].height, 8, 0, map);
  for (const Pixels &frame : frames) {
    EGifPutImageDesc(gif, 0, 0, frame.width, frame.height, false, nullptr);
    auto bytes = bytesOf(frame);
    for (int y = 0; y < frame.height; ++y)
      EGifPutLine(gif, bytes.data() + static_cast<std::size_t>(y * frame.width), frame.width);
  }
  EGifCloseFile(gif, &error);
  // giflib keeps its own copy of the colour map, so this one is still ours to free.
  GifFreeMapObject(map);
}

// Takes 8-bit samples with 4 channels as RGBA; any other count is read as RGB and so must be 3.
// The encoding is lossless, though libwebp may change the colour beneath fully transparent pixels.
void writeWebp(const std::string &path, const Pixels &pixels) {
  auto bytes = bytesOf(pixels);
  std::uint8_t *out = nullptr;
  const std::size_t size =
      pixels.channels == 4 ? WebPEncodeLosslessRGBA(bytes.data(), pixels.width, pixels.height, pixels.width * 4, &out)
                           : WebPEncodeLosslessRGB(bytes.data(), pixels.width, pixels.height, pixels.width * 3, &out);
  writeBytes(path, std::string(reinterpret_cast<const char *>(out), size));
  WebPFree(out);
}

void writeBmp(const std::string &path, const Pixels &pixels) {
  QImage image(pixels.width, pixels.height, QImage::Format_RGB888);
  auto bytes = bytesOf(pixels);
  // QImage pads each scan line to a multiple of four bytes, so rows are copied singly: 5 pixels
  // are 15 bytes in a 16-byte line.
  for (int y = 0; y < pixels.height; ++y)
    std::copy_n(bytes.data() + static_cast<std::size_t>(y * pixels.width * 3), pixels.width * 3, image.scanLine(y));
  if (!image.save(QString::fromStdString(path), "BMP"))
    throw std::runtime_error("bmp not written");
}

// The temporary stream closes at the end of the statement, so the file can be read back as soon as
// this returns.
void writeBytes(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string readBytes(const std::string &path) {
  std::ostringstream out;
  out << std::ifstream(path, std::ios::binary).rdbuf();
  return out.str();
}

// A gamma of 1.0 makes the curve a straight line. The profile holds its own copy of the curve,
// which can therefore be freed before saving.
std::vector<std::uint8_t> linearGrayProfile() {
  cmsToneCurve *linear = cmsBuildGamma(nullptr, 1.0);
  cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), linear);
  cmsFreeToneCurve(linear);
  return saveProfile(profile);
}

// Made once: a saved profile carries the time it was made, so two savings a second apart differ.
std::vector<std::uint8_t> linearRgbProfile() {
  static const std::vector<std::uint8_t> profile = saveProfile(openLinearSrgbProfile());
  return profile;
}

} // namespace quillmar::hashing::testing

namespace quillmar::hashing::testing {

namespace {

// Most significant byte first, as PNG fields and the zlib checksum require: 13 becomes 00 00 00
// 0D.
std::string be32(std::uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

// Raw deflate of `bytes`, ended by a full flush: byte-aligned, and independent of what came before.
std::string deflateFlushed(z_stream &stream, const std::string &bytes) {
  std::string out;
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  char buffer[1 << 16];
  // A completely filled buffer may mean that output is still pending, so deflate is called again
  // with the same flush until it leaves room.
  do {
    stream.next_out = reinterpret_cast<Bytef *>(buffer);
    stream.avail_out = sizeof buffer;
    deflate(&stream, Z_FULL_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  } while (stream.avail_out == 0);
  return out;
}

} // namespace

// The length counts the data alone, while the CRC covers the type and the data. A 13-byte IHDR
// thus takes 25 bytes in the file.
std::string pngChunk(const std::string &type, const std::string &data) {
  const std::string body = type + data;
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size())));
  return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc);
}

// Gives the signature and the IHDR chunk only; the caller appends the rest. The two zeros are the
// compression and filter methods, the only values PNG defines.
std::string pngHeader(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType, bool interlaced) {
  const std::string fields = be32(width) + be32(height) +
                             std::string{static_cast<char>(bitDepth), static_cast<char>(colourType), 0, 0,
                                         static_cast<char>(interlaced ? 1 : 0)};
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", fields);
}

// Makes a zlib stream of `head` followed by `zeros` zero bytes without deflating them all: one 1
// MiB block is compressed once and its output repeated. For 2.5 MiB the block goes in twice, then
// a remainder of 524288 bytes is deflated.
std::string zlibWithZeros(const std::string &head, std::uint64_t zeros) {
  z_stream stream{};
  // Negative window bits select raw deflate, because the zlib header and checksum are added by
  // hand around the repeated blocks.
  deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string out = "\x78\x01"; // zlib header: deflate, 32 KiB window
  if (!head.empty())
    out += deflateFlushed(stream, head);
  constexpr std::uint64_t kBlock = 1 << 20;
  // Repeating this output is valid only because of the full flushes: the block starts on a byte
  // boundary and refers to nothing before it.
  const std::string block = deflateFlushed(stream, std::string(kBlock, '\0'));
  for (std::uint64_t i = 0; i < zeros / kBlock; ++i)
    out += block;
  if (zeros % kBlock != 0)
    out += deflateFlushed(stream, std::string(zeros % kBlock, '\0'));
  deflateEnd(&stream);
  // The length is given because the second byte is zero and would otherwise end the string.
  out += std::string("\x03\x00", 2); // final empty block
  // Adler-32 of N zero bytes is (N mod 65521) << 16 | 1; combined with the head's.
  const uLong headSum =
      adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef *>(head.data()), static_cast<uInt>(head.size()));
  // Adler-32's low half starts at 1 and zeros leave it there, so the high half grows by 1 per
  // byte: 70000 zeros give 4479 in the high half.
  const uLong zeroSum = ((zeros % 65521) << 16) | 1;
  out += be32(static_cast<std::uint32_t>(adler32_combine64(headSum, zeroSum, static_cast<z_off64_t>(zeros))));
  return out;
}

// `bitsPerSample` must be a multiple of 8 for the tile's byte count to be right, and TIFF wants
// `tile` to be a multiple of 16. A 256-pixel tile at 16 bits holds 131072 zeros.
void writeTiledTiff(const std::string &path, std::uint32_t width, std::uint32_t height, int bitsPerSample,
                    std::uint32_t tile) {
  TIFF *tiff = TIFFOpen(path.c_str(), "w");
  if (tiff == nullptr)
    throw std::runtime_error("cannot write " + path);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bitsPerSample);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tile);
  TIFFSetField(tiff, TIFFTAG_TILELENGTH, tile);
  // Every tile is the same stream of zeros, deflated once.
  std::string zeros = zlibWithZeros("", std::uint64_t{tile} * tile * static_cast<std::uint64_t>(bitsPerSample / 8));
  // Tiles at the edges are stored whole, so 1000 by 600 pixels in tiles of 256 make 4 by 3, or 12.
  // Raw writing skips libtiff's encoder, so the bytes must already be in the compression declared
  // above.
  const ttile_t tiles = TIFFNumberOfTiles(tiff);
  for (ttile_t i = 0; i < tiles; ++i)
    if (TIFFWriteRawTile(tiff, i, zeros.data(), static_cast<tmsize_t>(zeros.size())) < 0)
      throw std::runtime_error("cannot write a tile of " + path);
  TIFFClose(tiff);
}

// The size of the image data once inflated: each row has one filter byte ahead of its pixels, and
// with Adam7 each of the seven passes has rows of its own.
std::uint64_t pngDataSize(std::uint32_t width, std::uint32_t height, int bytesPerPixel, bool interlaced) {
  const auto bpp = static_cast<std::uint64_t>(bytesPerPixel);
  // A pass without columns has no rows at all, so it must not count filter bytes either.
  const auto rows = [&](std::uint64_t w, std::uint64_t h) { return w == 0 ? 0 : h * (1 + w * bpp); };
  if (!interlaced)
    return rows(width, height);
  constexpr std::uint64_t x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
  constexpr std::uint64_t dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
  std::uint64_t total = 0;
  // Each pass has (size - start) / step columns and rows, rounded up. Adding step - 1 before
  // subtracting the start keeps the unsigned value from wrapping. At one byte per pixel, 5 by 5
  // gives 2 + 2 + 3 + 4 + 4 + 9 + 12 = 36, against 30 without interlacing.
  for (int p = 0; p < 7; ++p)
    total += rows((width + dx[p] - 1 - x0[p]) / dx[p], (height + dy[p] - 1 - y0[p]) / dy[p]);
  return total;
}

} // namespace quillmar::hashing::testing

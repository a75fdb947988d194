// BMP (Windows and OS/2 headers; 1, 4, 8, 16, 24 and 32 bits; bit fields; RLE4 and RLE8),
// read row by row from the file; a file whose pixel data is cut short fails.
#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "main/hashing/decoders.h"

namespace quillmar::hashing {

namespace {

// Turns a BMP into rows of 8-bit RGB or RGBA samples for the sink. Headers, channel masks and
// palette are read in that order, since each later position depends on the earlier parts, and a
// failure up to there returns false before the sink is told anything. Run-length data is then
// loaded whole and replayed into one row of palette indices, while other data is read one padded
// row at a time. Both paths fill the same output row and number it through rowAt. A false return
// can still follow rows already delivered.
constexpr int kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

// Built from single bytes, so the result doesn't depend on the machine's byte order: 0x34 0x12
// gives 0x1234.
std::uint32_t le16(const std::uint8_t *b) { return b[0] | (std::uint32_t{b[1]} << 8); }
std::uint32_t le32(const std::uint8_t *b) { return le16(b) | (le16(b + 2) << 16); }

// One channel described by a bit mask, widened to 8 bits.
struct Field {
  std::uint32_t mask = 0;
  int shift = 0, bits = 0;
  explicit Field(std::uint32_t m = 0) : mask(m) {
    if (m != 0) {
      shift = std::countr_zero(m);
      bits = std::popcount(m);
    }
  }
  std::uint8_t operator()(std::uint32_t pixel) const {
    if (bits == 0)
      return 0;
    // Shifting a 32-bit one by 32 is undefined, so a full-width mask gets its top value directly.
    const std::uint32_t value = (pixel & mask) >> shift, top = (bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1);
    // Adding half of top rounds to the nearest value: 16 in a 5-bit field gives (4080 + 15) / 31 =
    // 132. The product needs 64 bits because a wide field times 255 overflows 32.
    return static_cast<std::uint8_t>((std::uint64_t{value} * 255 + top / 2) / top);
  }
};

// Checks the range against the source's size before seeking, so a short file fails here. A count
// of 0 succeeds at an offset within the file.
bool readAt(const Source &source, std::int64_t offset, std::uint8_t *out, std::size_t count) {
  return offset >= 0 && offset + static_cast<std::int64_t>(count) <= source.size &&
         std::fseek(source.file, static_cast<long>(offset), SEEK_SET) == 0 &&
         std::fread(out, 1, count, source.file) == count;
}

// What the file header and the info header say.
struct BmpHeader {
  std::uint32_t dataOffset = 0, headerSize = 0, colourCount = 0;
  std::int64_t width = 0, height = 0; // height made positive
  bool topDown = false;
  int bpp = 0, compression = kRgb;
  std::array<std::uint8_t, 124> info{}; // the info header's bytes
};

// The file header and the info header (OS/2's 12 bytes, or Windows' 40 to 124), within the
// decode limits.
bool readHeader(const Source &source, BmpHeader &header) {
  std::array<std::uint8_t, 18> head{};
  if (!readAt(source, 0, head.data(), head.size()))
    return false;
  header.dataOffset = le32(&head[10]);
  header.headerSize = le32(&head[14]);
  const std::uint32_t size = header.headerSize;
  if ((size != 12 && (size < 40 || size > 124)) || !readAt(source, 14, header.info.data(), size))
    return false;
  const std::uint8_t *h = header.info.data();
  if (size == 12) {
    header.width = le16(h + 4);
    header.height = static_cast<std::int16_t>(le16(h + 6));
    header.bpp = static_cast<int>(le16(h + 10));
  } else {
    header.width = static_cast<std::int32_t>(le32(h + 4));
    header.height = static_cast<std::int32_t>(le32(h + 8));
    header.bpp = static_cast<int>(le16(h + 14));
    header.compression = static_cast<int>(le32(h + 16));
    header.colourCount = le32(h + 32);
  }
  header.topDown = header.height < 0;
  header.height = header.topDown ? -header.height : header.height;
  return withinDecodeLimit(header.width, header.height);
}

// The channel masks of 16- and 32-bit pixels (inside a V2+ header, or right after a 40-byte
// one), and where the palette starts; false for a layout not read here.
bool readMasks(const Source &source, const BmpHeader &header, std::uint32_t (&masks)[4], std::int64_t &paletteOffset) {
  const int bpp = header.bpp, compression = header.compression;
  paletteOffset = 14 + std::int64_t{header.headerSize};
  if (compression == kBitFields || compression == kAlphaBitFields) {
    if (bpp != 16 && bpp != 32)
      return false;
    const int count = compression == kAlphaBitFields ? 4 : 3;
    if (header.headerSize >= 52) {
      for (int i = 0; i < (header.headerSize >= 56 ? 4 : 3); ++i)
        masks[i] = le32(header.info.data() + 40 + 4 * i);
    } else {
      std::uint8_t bytes[16];
      if (!readAt(source, paletteOffset, bytes, static_cast<std::size_t>(4 * count)))
        return false;
      for (int i = 0; i < count; ++i)
        masks[i] = le32(bytes + 4 * i);
      paletteOffset += 4 * count;
    }
  } else if (compression == kRgb && bpp == 16) {
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  } else if (compression == kRgb && bpp == 32) {
    masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF; // the fourth byte is unused
  } else if (compression == kRle8 ? bpp != 8 : compression == kRle4 ? bpp != 4 : compression != kRgb) {
    return false;
  }
  return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

using Palette = std::vector<std::array<std::uint8_t, 3>>;

// The palette of 1, 4 and 8 bits (empty for the others); a missing entry is black.
bool readPalette(const Source &source, const BmpHeader &header, std::int64_t paletteOffset, Palette &palette) {
  if (header.bpp > 8)
    return true;
  palette.assign(std::size_t{1} << header.bpp, {});
  const std::size_t entrySize = header.headerSize == 12 ? 3 : 4;
  std::size_t count =
      header.colourCount != 0 && header.colourCount < palette.size() ? header.colourCount : palette.size();
  count = std::min<std::size_t>(count, (header.dataOffset - static_cast<std::uint64_t>(paletteOffset)) / entrySize);
  std::vector<std::uint8_t> bytes(count * entrySize);
  if (!readAt(source, paletteOffset, bytes.data(), bytes.size()))
    return false;
  for (std::size_t i = 0; i < count; ++i)
    palette[i] = {bytes[i * entrySize + 2], bytes[i * entrySize + 1], bytes[i * entrySize]};
  return true;
}

// Where the pixel data goes: rows in the file's order, turned into the image's rows.
struct BmpRows {
  RowSink &sink;
  const BmpHeader &header;
  std::vector<std::uint8_t> out; // one row of RGB or RGBA samples
  void emit(std::int64_t fileRow) {
    const auto y = static_cast<int>(header.topDown ? fileRow : header.height - 1 - fileRow);
    sink.row(y, static_cast<int>(header.width), out.data());
  }
};

// RLE8 and RLE4: runs, absolute stretches, deltas, ends of line and of bitmap; the data is read
// whole (at most half the budget) and must reach the last row.
bool decodeRle(const Source &source, const Palette &palette, BmpRows &rows) {
  const BmpHeader &header = rows.header;
  const bool rle8 = header.compression == kRle8;
  const auto w = static_cast<std::size_t>(header.width);
  // Indices of the row being drawn; pixels the data skips over keep index 0.
  std::vector<std::uint8_t> indices(w, 0);
  std::vector<std::uint8_t> data(static_cast<std::size_t>(std::max<std::int64_t>(source.size - header.dataOffset, 0)));
  if (data.size() > static_cast<std::size_t>(kMemoryBudget / 2) ||
      !readAt(source, header.dataOffset, data.data(), data.size()))
    return false;
  std::int64_t fileRow = 0;
  std::size_t x = 0, at = 0;
  const auto flush = [&] {
    for (std::size_t i = 0; i < w; ++i)
      std::copy_n(palette[indices[i] % palette.size()].data(), 3, &rows.out[i * 3]);
    rows.emit(fileRow);
    std::fill(indices.begin(), indices.end(), std::uint8_t{0});
    ++fileRow;
    x = 0;
  };
  const auto put = [&](std::uint8_t index) {
    if (x < w)
      indices[x] = index;
    ++x;
  };
  while (fileRow < header.height) {
    if (at + 2 > data.size())
      return false; // cut short
    const std::uint8_t count = data[at], value = data[at + 1];
    at += 2;
    if (count > 0) {
      for (int i = 0; i < count; ++i)
        put(rle8 ? value : (i % 2 == 0 ? value >> 4 : value & 0xF));
    } else if (value == 0) {
      flush();
    } else if (value == 1) {
      while (fileRow < header.height) // end of bitmap: the rest keeps index 0
        flush();
    } else if (value == 2) {
      if (at + 2 > data.size())
        return false;
      const std::size_t dx = data[at], dy = data[at + 1];
      at += 2;
      for (std::size_t i = 0; i < dy && fileRow < header.height; ++i) {
        const std::size_t keep = x;
        flush();
        x = keep;
      }
      x += dx;
    } else {
      const std::size_t bytes = rle8 ? value : (value + 1u) / 2;
      if (at + bytes > data.size())
        return false;
      for (int i = 0; i < value; ++i) {
        const std::uint8_t byte = data[at + static_cast<std::size_t>(rle8 ? i : i / 2)];
        put(rle8 ? byte : (i % 2 == 0 ? byte >> 4 : byte & 0xF));
      }
      at += (bytes + 1) & ~std::size_t{1};
    }
  }
  return true;
}

// Uncompressed rows of 1 to 32 bits, each padded to 4 bytes; every row must be there, so a file
// cut short fails before a single row is read.
bool decodeUncompressed(const Source &source, const Palette &palette, const std::uint32_t (&masks)[4], BmpRows &rows) {
  const BmpHeader &header = rows.header;
  const int bpp = header.bpp;
  const auto w = static_cast<std::size_t>(header.width);
  const Field red(masks[0]), green(masks[1]), blue(masks[2]), alphaField(masks[3]);
  const bool alpha = masks[3] != 0;
  const std::size_t channels = alpha ? 4 : 3;
  const std::size_t stride = (w * static_cast<std::size_t>(bpp) + 31) / 32 * 4;
  if (static_cast<std::int64_t>(header.dataOffset) + static_cast<std::int64_t>(stride) * header.height > source.size ||
      std::fseek(source.file, static_cast<long>(header.dataOffset), SEEK_SET) != 0)
    return false;
  std::vector<std::uint8_t> in(stride);
  for (std::int64_t fileRow = 0; fileRow < header.height; ++fileRow) {
    if (std::fread(in.data(), 1, stride, source.file) != stride)
      return false;
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t *pixel = &rows.out[x * channels];
      if (bpp <= 8) {
        const std::size_t bit = x * static_cast<std::size_t>(bpp);
        const auto shift = static_cast<unsigned>(8 - static_cast<std::size_t>(bpp) - bit % 8);
        const unsigned index = (in[bit / 8] >> shift) & ((1u << bpp) - 1);
        std::copy_n(palette[index].data(), 3, pixel);
      } else if (bpp == 24) {
        pixel[0] = in[x * 3 + 2], pixel[1] = in[x * 3 + 1], pixel[2] = in[x * 3];
      } else {
        const std::uint32_t value = bpp == 16 ? le16(&in[x * 2]) : le32(&in[x * 4]);
        pixel[0] = red(value), pixel[1] = green(value), pixel[2] = blue(value);
        if (alpha)
          pixel[3] = alphaField(value);
      }
    }
    rows.emit(fileRow);
  }
  return true;
}

} // namespace

bool decodeBmp(const Source &source, RowSink &sink) {
  BmpHeader header;
  std::uint32_t masks[4] = {0, 0, 0, 0};
  std::int64_t paletteOffset = 0;
  Palette palette;
  if (!readHeader(source, header) || !readMasks(source, header, masks, paletteOffset) ||
      !readPalette(source, header, paletteOffset, palette))
    return false;
  RowFormat format;
  format.width = static_cast<int>(header.width);
  format.height = static_cast<int>(header.height);
  format.channels = masks[3] != 0 ? Channels::Rgba : Channels::Rgb;
  format.bitDepth = 8;
  if (!sink.begin(format))
    return false;
  BmpRows rows{sink, header,
               std::vector<std::uint8_t>(static_cast<std::size_t>(header.width) * (masks[3] != 0 ? 4 : 3))};
  if (header.compression == kRle8 || header.compression == kRle4)
    return decodeRle(source, palette, rows);
  return decodeUncompressed(source, palette, masks, rows);
}

} // namespace quillmar::hashing

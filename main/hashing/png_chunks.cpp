// The PNG header and the chunks before the image data: IHDR checked, the colour profile parsed
// and judged as libpng judges it, every other chunk passed over or sent to libpng.
#include "main/hashing/png_chunks.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <zlib.h>

namespace quillmar::hashing::png {

namespace {

// The largest kept chunk (the ICC profile), as for libpng.
constexpr std::size_t kMaxProfileBytes = 16 << 20;

// An iCCP chunk's profile: name, compression method 0, zlib data that inflates to exactly the
// length the profile states. Nothing when any of it is off.
std::optional<std::vector<std::uint8_t>> parseProfile(const std::vector<std::uint8_t> &chunk) {
  const auto nul =
      std::find(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(chunk.size(), 80)), 0);
  if (nul == chunk.end() || nul == chunk.begin() || nul + 2 > chunk.end() || *(nul + 1) != 0)
    return std::nullopt;
  Inflater z;
  if (!z.init())
    return std::nullopt;
  const std::uint8_t *data = &*(nul + 2);
  z.stream.next_in = const_cast<Bytef *>(data);
  z.stream.avail_in = static_cast<uInt>(chunk.data() + chunk.size() - data);
  std::vector<std::uint8_t> profile(4);
  z.stream.next_out = profile.data();
  z.stream.avail_out = 4;
  if (inflate(&z.stream, Z_NO_FLUSH) != Z_OK || z.stream.avail_out != 0)
    return std::nullopt;
  const std::uint32_t length = be32(profile.data());
  if (length < 132 || length > kMaxProfileBytes)
    return std::nullopt;
  profile.resize(length + 1u); // one more, to see the stream end where the profile does
  z.stream.next_out = profile.data() + 4;
  z.stream.avail_out = length - 4u + 1u;
  if (inflate(&z.stream, Z_FINISH) != Z_STREAM_END || z.stream.avail_out != 1)
    return std::nullopt;
  profile.resize(length);
  return profile;
}

// Whether libpng keeps this profile for an image of PNG colour type `colour`: the checks of its
// header and tag table by which libpng drops a profile (with a warning) and reads on without it.
bool libpngKeepsProfile(const std::vector<std::uint8_t> &profile, int colour) {
  const std::size_t length = profile.size();
  const std::uint8_t *p = profile.data();
  const auto tag = [](const char *name) { return be32(reinterpret_cast<const std::uint8_t *>(name)); };
  if (length < 132 || be32(p) != length || (p[8] > 3 && length % 4 != 0) || be32(p + 36) != tag("acsp") ||
      be32(p + 64) >= 0xFFFF)
    return false;
  const std::uint32_t space = be32(p + 16), deviceClass = be32(p + 12), connection = be32(p + 20);
  const bool colourImage = (colour & 2) != 0;
  if (space != (colourImage ? tag("RGB ") : tag("GRAY")) || deviceClass == tag("abst") || deviceClass == tag("link") ||
      deviceClass == tag("nmcl") || (connection != tag("XYZ ") && connection != tag("Lab ")))
    return false;
  const std::uint64_t tags = be32(p + 128);
  if (132 + 12 * tags > length)
    return false;
  for (std::uint64_t i = 0; i < tags; ++i) {
    const std::uint8_t *entry = p + 132 + 12 * i;
    const std::uint64_t start = be32(entry + 4), size = be32(entry + 8);
    if (start > length || size > length - start)
      return false;
  }
  return true;
}

} // namespace

PngDirect readHeader(Reader &in, Header &header) {
  std::uint8_t head[33]; // signature, IHDR
  if (!in.read(head, sizeof head) || std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0 || be32(head + 8) != 13 ||
      !isChunk(head + 12, "IHDR") || crc32(0, head + 12, 17) != be32(head + 29))
    return PngDirect::NotMine;
  header.width = be32(head + 16);
  header.height = be32(head + 20);
  const int depth = head[24], colour = head[25];
  if ((depth != 8 && depth != 16) || (colour != 0 && colour != 2 && colour != 4 && colour != 6) || head[26] != 0 ||
      head[27] != 0 || head[28] != 0)
    return PngDirect::NotMine;
  if (!withinDecodeLimit(header.width, header.height))
    return PngDirect::Failed;
  RowFormat &format = header.format;
  format.width = static_cast<int>(header.width);
  format.height = static_cast<int>(header.height);
  format.bitDepth = depth;
  format.channels = colour == 0   ? Channels::Gray
                    : colour == 4 ? Channels::GrayAlpha
                    : colour == 2 ? Channels::Rgb
                                  : Channels::Rgba;
  header.colour = colour;
  header.bpp = channelCount(format.channels) * depth / 8;
  return PngDirect::Done;
}

PngDirect readChunksBeforeData(Reader &in, Header &header, std::uint8_t (&idat)[8]) {
  bool sawProfile = false, sawPalette = false;
  std::uint64_t metadata = 0;
  for (;;) {
    metadata += 8;
    if (metadata > kMaxMetadataBytes || !in.read(idat, 8) || be32(idat) > 0x7FFFFFFFu)
      return PngDirect::Failed;
    const std::uint32_t length = be32(idat);
    const std::uint8_t *type = idat + 4;
    for (int i = 0; i < 4; ++i)
      if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z')))
        return PngDirect::NotMine;
    if (isChunk(type, "IDAT"))
      return PngDirect::Done;
    if (isChunk(type, "IEND"))
      return PngDirect::Failed;
    if (isChunk(type, "iCCP")) {
      if (sawProfile || sawPalette || length > kMaxProfileBytes)
        return PngDirect::NotMine;
      metadata += std::uint64_t{length} + 4;
      std::vector<std::uint8_t> data(std::size_t{length} + 4);
      if (!in.read(data.data(), data.size()))
        return PngDirect::Failed;
      const std::uint32_t stored = be32(data.data() + length);
      data.resize(length);
      if (crc32(crc32(0, type, 4), data.data(), length) != stored)
        return PngDirect::NotMine;
      auto profile = parseProfile(data);
      if (!profile || !libpngKeepsProfile(*profile, header.colour))
        return PngDirect::NotMine;
      header.format.iccProfile = std::move(*profile);
      sawProfile = true;
      continue;
    }
    if (isChunk(type, "PLTE")) {
      // A suggested palette for a truecolour image: not used, but a critical chunk, whose
      // damage (a bad CRC) fails the file in libpng.
      std::uint8_t palette[3 * 256 + 4];
      if (header.colour == 0 || header.colour == 4 || length > 3 * 256)
        return PngDirect::NotMine;
      if (!in.read(palette, length + 4u))
        return PngDirect::Failed;
      if (crc32(crc32(0, type, 4), palette, length) != be32(palette + length))
        return PngDirect::NotMine;
      sawPalette = true;
      continue;
    } else if (isChunk(type, "tRNS") || (type[0] & 0x20) == 0) {
      return PngDirect::NotMine; // a colour key, or a critical chunk unknown here
    }
    if (!in.skip(std::uint64_t{length} + 4))
      return PngDirect::Failed;
  }
}

} // namespace quillmar::hashing::png

// The whole image data stream inflated in one call by libdeflate: the IDAT chunks gathered into
// one mapped buffer, inflated into another, the rows finished from there.
#include "main/hashing/png_inflate.h"

#include <algorithm>
#include <memory>

#include <libdeflate.h>

#include "main/hashing/mapped_buffer.h"
#include "main/hashing/png_unfilter.h"

namespace quillmar::hashing::png {

namespace {

// A whole image's data stream is inflated in one call (libdeflate, about twice zlib's speed)
// when the filtered rows and the compressed data together take at most this much.
constexpr std::uint64_t kWholeStreamBytes = kMemoryBudget / 2;
// Below this many bytes of filtered rows (64 x 64 RGBA is 16 KiB) mapping the two buffers costs
// more than zlib's slower inflate.
constexpr std::uint64_t kWholeStreamFrom = 32 * 1024;

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

// Reads the data of the IDAT chunk `in` is at (`length` bytes) and of the IDAT chunks right
// after it into `out`, checking each chunk's CRC; `size` is what it holds. False for anything
// out of the ordinary (more than `out` holds, a chunk cut short, a bad CRC), which the
// streaming reader then judges as it always does. The chunks end at the first other chunk, or
// at the end of the file.
bool gatherImageData(Reader &in, std::uint32_t length, MappedBuffer &out, std::size_t &size) {
  size = 0;
  // Each chunk's length, type and CRC count too, so that empty chunks cannot go on for ever.
  std::uint64_t read = 0;
  for (;;) {
    read += std::uint64_t{length} + 12;
    if (read > out.size() || !in.read(out.data() + size, length))
      return false;
    std::uint8_t tail[12];
    const std::uint32_t crc = libdeflate_crc32(libdeflate_crc32(0, "IDAT", 4), out.data() + size, length);
    if (!in.read(tail, 4) || be32(tail) != crc)
      return false;
    size += length;
    if (!in.read(tail + 4, 8) || !isChunk(tail + 8, "IDAT"))
      return true;
    length = be32(tail + 4);
    if (length > 0x7FFFFFFFu)
      return false;
  }
}

} // namespace

std::optional<PngDirect> inflateWhole(Reader &in, std::uint32_t idatLength, const Header &header, RowFinisher &rows) {
  const std::uint64_t filtered = std::uint64_t{header.height} * rows.rowSize();
  const std::uint64_t compressedCap = filtered + filtered / 1024 + 4096;
  if (filtered < kWholeStreamFrom || filtered + compressedCap > kWholeStreamBytes)
    return std::nullopt;
  const std::int64_t dataStart = in.offset();
  MappedBuffer compressed, buffer;
  std::size_t compressedSize = 0, inflated = 0;
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(libdeflate_alloc_decompressor());
  if (!decompressor || !compressed.allocate(compressedCap) || !buffer.allocate(rows.rowSize() + filtered + kSlack) ||
      !gatherImageData(in, idatLength, compressed, compressedSize) ||
      libdeflate_zlib_decompress(decompressor.get(), compressed.data(), compressedSize, buffer.data() + rows.rowSize(),
                                 filtered, &inflated) != LIBDEFLATE_SUCCESS ||
      inflated != filtered) {
    in.seek(dataStart);
    return std::nullopt;
  }
  for (std::uint32_t y0 = 0; y0 < header.height;) {
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(rows.batch(), header.height - y0));
    if (!rows.finish(buffer.data() + rows.rowSize() + y0 * rows.rowSize(), y0, count))
      return PngDirect::Failed;
    y0 += count;
  }
  return PngDirect::Done;
}

} // namespace quillmar::hashing::png

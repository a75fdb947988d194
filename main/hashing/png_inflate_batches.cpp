// The image data inflated through zlib a batch of rows at a time, fed from the IDAT chunks as
// they are read, each chunk's CRC checked at its end.
#include "main/hashing/png_inflate.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "main/hashing/png_unfilter.h"

namespace quillmar::hashing::png {

namespace {

// The data of the IDAT chunks, from the first one's (`idat`: its length and type), handed to
// zlib as far as the file's buffer holds it. Every byte read counts against `cap`.
class ImageDataFeed {
public:
  ImageDataFeed(Reader &in, const std::uint8_t (&idat)[8], std::uint64_t cap)
      : in_(in), cap_(cap), chunkLeft_(be32(idat)), crc_(static_cast<std::uint32_t>(crc32(0, idat + 4, 4))) {}

  // Points `stream` at the next stretch of data; false for a file cut short, a bad CRC, a chunk
  // other than IDAT before the last row, or more data than the cap.
  bool refill(z_stream &stream) {
    while (chunkLeft_ == 0) {
      // The end of one IDAT chunk: its CRC, then the next chunk, which must be IDAT too.
      std::uint8_t tail[12];
      fed_ += 12; // empty chunks cost their headers
      if (fed_ > cap_ || !in_.read(tail, 12) || be32(tail) != crc_ || !isChunk(tail + 8, "IDAT") ||
          be32(tail + 4) > 0x7FFFFFFFu)
        return false;
      chunkLeft_ = be32(tail + 4);
      crc_ = static_cast<std::uint32_t>(crc32(0, tail + 8, 4));
    }
    if (!in_.fill())
      return false;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(in_.available(), chunkLeft_));
    fed_ += n;
    if (fed_ > cap_)
      return false;
    stream.next_in = const_cast<Bytef *>(in_.data());
    stream.avail_in = static_cast<uInt>(n);
    crc_ = static_cast<std::uint32_t>(crc32(crc_, in_.data(), static_cast<uInt>(n)));
    in_.consume(n);
    chunkLeft_ -= n;
    return true;
  }

  // Once the last row is inflated: the chunk it came from, read on to its CRC.
  PngDirect checkLastChunk() {
    // The last rows came from a chunk not yet read to its end: its CRC guards them too (the
    // Adler-32 is not checked). An encoder's last chunk ends a few bytes after the last row (the
    // Adler-32, an empty final block); one that goes on for longer holds data past the last row,
    // left unread. A file cut short before the CRC is read as far as it goes; a CRC that is there
    // and wrong shows damage, which fails the file as it does in libpng.
    constexpr std::uint64_t kCheckedTail = 64 * 1024;
    if (chunkLeft_ > kCheckedTail)
      return PngDirect::Done;
    while (chunkLeft_ > 0) {
      if (!in_.fill())
        return PngDirect::Done;
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(in_.available(), chunkLeft_));
      crc_ = static_cast<std::uint32_t>(crc32(crc_, in_.data(), static_cast<uInt>(n)));
      in_.consume(n);
      chunkLeft_ -= n;
    }
    std::uint8_t stored[4];
    if (!in_.read(stored, 4))
      return PngDirect::Done;
    return be32(stored) == crc_ ? PngDirect::Done : PngDirect::Failed;
  }

private:
  Reader &in_;
  std::uint64_t cap_, fed_ = 0, chunkLeft_;
  std::uint32_t crc_; // of the chunk being read, its type and data so far
};

} // namespace

PngDirect inflateInBatches(Reader &in, const std::uint8_t (&idat)[8], const Header &header, RowFinisher &rows) {
  const std::size_t rowSize = rows.rowSize(), batch = rows.batch();
  ImageDataFeed feed(in, idat, kMaxMetadataBytes + 2 * std::uint64_t{header.height} * rowSize);
  Inflater z;
  if (!z.init())
    return PngDirect::Failed;
  // Skip zlib's Adler-32 of the inflated data: every chunk's CRC already guards the bytes.
  inflateValidate(&z.stream, 0);
  // Rows are inflated several at a time (zlib copies the last 32 KiB of each call's output into
  // its window, so bigger calls copy less) into one buffer. Slot 0 holds the row above the
  // first: zeros, then the last row of the previous batch.
  std::vector<std::uint8_t> buffer((batch + 1) * rowSize + kSlack, 0);
  std::uint8_t *const first = buffer.data() + rowSize;
  for (std::uint32_t y0 = 0; y0 < header.height;) {
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(batch, header.height - y0));
    z.stream.next_out = first;
    z.stream.avail_out = static_cast<uInt>(count * rowSize);
    while (z.stream.avail_out > 0) {
      if (z.stream.avail_in == 0 && !feed.refill(z.stream))
        return PngDirect::Failed;
      const int status = inflate(&z.stream, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        if (z.stream.avail_out != 0 || y0 + count != header.height)
          return PngDirect::Failed; // the data ended before the last row
        break;
      }
      if (status != Z_OK && status != Z_BUF_ERROR)
        return PngDirect::Failed;
    }
    if (!rows.finish(first, y0, count))
      return PngDirect::Failed;
    y0 += count;
    if (y0 < header.height)
      std::memcpy(buffer.data(), first + (count - 1) * rowSize, rowSize);
  }
  return feed.checkLastChunk();
}

} // namespace quillmar::hashing::png

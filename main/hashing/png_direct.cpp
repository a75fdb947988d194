// The common PNG (8- and 16-bit gray, gray + alpha, RGB, RGBA; not interlaced; no colour key)
// read straight from the file: its image data inflated in one call by libdeflate when it fits,
// otherwise through zlib a batch of rows at a time; the rows unfiltered in place (with SSE2 on
// x86, in plain C++ elsewhere: the same bytes) and handed to the sink without a copy (16-bit rows
// through a copy in the machine's byte order). Everything else, and every file whose chunks
// before the image data are out of the ordinary, goes to libpng.
//
// The steps, each in a file of its own: png_chunks (the signature, IHDR and the chunks before the
// image data), png_inflate_whole and png_inflate_batches (the two ways of inflating), png_rows and
// png_unfilter (the rows unfiltered and delivered), over png_file (the file read by offset).
#include "main/hashing/decoders.h"
#include "main/hashing/png_chunks.h"
#include "main/hashing/png_file.h"
#include "main/hashing/png_inflate.h"
#include "main/hashing/png_rows.h"

namespace quillmar::hashing {

PngDirect decodePngDirect(const Source &source, RowSink &sink, bool wholeStream) {
  png::Reader in(source.fd, source.size);
  png::Header header;
  std::uint8_t idat[8]; // the first IDAT chunk's length and type
  if (const PngDirect read = png::readHeader(in, header); read != PngDirect::Done)
    return read;
  if (const PngDirect read = png::readChunksBeforeData(in, header, idat); read != PngDirect::Done)
    return read;
  if (!sink.begin(header.format))
    return PngDirect::Failed;
  png::RowFinisher rows(header, sink);
  if (wholeStream)
    if (const auto done = png::inflateWhole(in, png::be32(idat), header, rows))
      return *done;
  return png::inflateInBatches(in, idat, header, rows);
}

} // namespace quillmar::hashing

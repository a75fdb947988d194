// The per-format decoders behind decodeFirstImage; each owns its library's error handling.
#pragma once

#include <cstdint>
#include <cstdio>

#include "main/hashing/image_rows.h"

namespace quillmar::hashing {

// The one open file every decoder reads: a regular file, positioned at its start.
struct Source {
  int fd = -1;
  std::FILE *file = nullptr; // buffered over fd
  std::int64_t size = 0;     // bytes, from fstat
};

// Each reads the file from its start, never writes to standard error, and fails on a file cut
// short anywhere before the last pixel.
bool decodeJpeg(const Source &source, RowSink &sink);
bool decodePng(const Source &source, RowSink &sink);
// The two ways decodePng reads a PNG: straight through zlib for the common layouts, libpng for
// the rest. NotMine means nothing was sent to the sink and libpng is to judge the file.
enum class PngDirect { Done, Failed, NotMine };
// `wholeStream` false inflates through zlib a batch of rows at a time, as for images too large to
// inflate whole (for tests).
PngDirect decodePngDirect(const Source &source, RowSink &sink, bool wholeStream = true);
bool decodePngWithLibpng(const Source &source, RowSink &sink);
bool decodeGif(const Source &source, RowSink &sink);
bool decodeWebp(const Source &source, RowSink &sink);
bool decodeBmp(const Source &source, RowSink &sink);
bool decodeHeif(const Source &source, RowSink &sink);
// Any other format Qt's image reader knows (TIFF among them), read from the same descriptor.
bool decodeOther(const Source &source, RowSink &sink);

} // namespace quillmar::hashing

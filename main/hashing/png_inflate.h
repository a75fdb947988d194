// The image data inflated into rows for the finisher, one of two ways: the whole stream in one
// call by libdeflate when it fits, else through zlib a batch of rows at a time.
#pragma once

#include <cstdint>
#include <optional>

#include "main/hashing/decoders.h"
#include "main/hashing/png_chunks.h"
#include "main/hashing/png_file.h"
#include "main/hashing/png_rows.h"

namespace quillmar::hashing::png {

// The whole stream at once, when it fits: a row of zeros (the row above the first), the filtered
// rows, and slack for the SSE2 loads past the last. The compressed data is read up to the size of
// a stream of stored blocks, the most any encoder writes. Nothing when the stream is left to the
// streaming reader, which judges the file as it always has: extra data after the last row, a bad
// Adler-32 (not checked there), a file cut short; `in` is then back at the first IDAT's data.
std::optional<PngDirect> inflateWhole(Reader &in, std::uint32_t idatLength, const Header &header, RowFinisher &rows);

// The stream inflated through zlib a batch of rows at a time, from the first IDAT chunk's data
// (`idat`: its length and type). Compressed data fed is capped at twice the filtered data (no
// encoder writes more), so time follows the pixels; feeding stops at the last row, whatever
// follows it.
PngDirect inflateInBatches(Reader &in, const std::uint8_t (&idat)[8], const Header &header, RowFinisher &rows);

} // namespace quillmar::hashing::png

// The per-format decoders behind decodeFirstImage; each owns its library's error handling.
#pragma once

#include <cstdio>
#include <string>

#include "main/hashing/image_rows.h"

namespace quillmar::hashing {

// Each reads the open file from its start and never writes to standard error.
bool decodeJpeg(std::FILE *file, RowSink &sink);
bool decodePng(std::FILE *file, RowSink &sink);
bool decodeGif(std::FILE *file, RowSink &sink);
bool decodeWebp(std::FILE *file, RowSink &sink);
// Any other format Qt's image reader knows (BMP among them).
bool decodeOther(const std::string &path, RowSink &sink);

} // namespace quillmar::hashing

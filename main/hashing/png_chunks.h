// The direct PNG reader's first step: the signature, IHDR and the chunks before the image data,
// which decide whether the file is one read here or one left to libpng.
#pragma once

#include <cstdint>

#include "main/hashing/decoders.h"
#include "main/hashing/image_rows.h"
#include "main/hashing/png_file.h"

namespace quillmar::hashing::png {

// The image as its header states it, and the bytes of one pixel.
struct Header {
  RowFormat format;
  int colour = 0; // PNG colour type
  int bpp = 0;
  std::uint32_t width = 0, height = 0;
};

// The signature and IHDR: Done when the layout is one read here and within the decode limits.
PngDirect readHeader(Reader &in, Header &header);

// The chunks before the image data: the profile is kept, the rest passed over by seeking.
// Anything libpng would judge (a colour key, a second profile, an unknown critical chunk, a
// damaged profile) sends the file to libpng. What is read here (chunk headers, the profile) is
// capped like any metadata. Done leaves `in` at the first IDAT chunk's data, `idat` holding its
// length and type.
PngDirect readChunksBeforeData(Reader &in, Header &header, std::uint8_t (&idat)[8]);

} // namespace quillmar::hashing::png

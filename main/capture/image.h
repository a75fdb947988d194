// What is done to captured pixels before they leave: shrinking to fit, the pointer drawn in,
// and the difference hash of the image as "dhash" would compute it from a saved PNG.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "main/platform/screen_capture.h"

namespace quillmar::capture {

struct Size {
  int width = 0, height = 0;
  bool operator==(const Size &) const = default;
};

// The size of `native` shrunk to fit within max_w x max_h, keeping its aspect, never enlarged;
// either limit may be absent. Each side is rounded to the nearest pixel and is at least 1.
Size fitSize(Size native, std::optional<std::int64_t> maxWidth, std::optional<std::int64_t> maxHeight);

// `image` shrunk to `size` (no larger than it) by an area filter: each output pixel is the
// mean of the sRGB values of the input area it covers, every input pixel weighed by the part of
// it inside that area. Exact integer arithmetic, rounded to nearest; at the same size the pixels
// are copied unchanged. `out` keeps its storage from call to call.
void shrink(const platform::RgbImage &image, Size size, platform::RgbImage &out);

// The same filter in one general loop: what shrink() runs where its faster one does not apply,
// so that the two can be held against each other.
void shrinkPlain(const platform::RgbImage &image, Size size, platform::RgbImage &out);

// Draws the pointer's picture over `capture` where it lies (source-over, premultiplied), its
// pixels taken one for one as device pixels. Nothing happens when it lies outside.
void drawPointer(platform::Capture &capture, const platform::PointerImage &pointer);

// The difference hash of `image`, bit for bit what "dhash" answers for the same pixels saved as
// an 8-bit RGB PNG; sixteen lowercase hexadecimal digits.
std::string imageHash(const platform::RgbImage &image);

} // namespace quillmar::capture

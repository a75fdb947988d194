// Image files from captured pixels, their text for the wire, and whole-or-nothing writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/platform/screen_capture.h"

namespace quillmar::capture {

// An 8-bit RGB PNG into `out`, no interlace, no metadata: rows unfiltered, compressed by a
// greedy deflate of fixed codes built for screens (the pixel to the left, the row above, the
// last place four bytes were seen). False for an empty image.
bool encodePng(const platform::RgbImage &image, std::vector<std::uint8_t> &out);

// A baseline JPEG into `out` at `quality` (1 to 100), 4:2:0 chroma. False when the encoder fails.
bool encodeJpeg(const platform::RgbImage &image, int quality, std::vector<std::uint8_t> &out);

// Standard base64 (RFC 4648, with padding).
std::string base64(const std::vector<std::uint8_t> &bytes);

// Writes `bytes` to `path` (relative to the working directory) whole or not at all: into a new
// file beside it, created exclusively and never through a link, then renamed over the path. A
// link at the path is replaced, never followed; the permissions are those of a new file (0666
// less the umask). False on any failure, and then the path is untouched and no file is left.
bool writeWhole(const std::string &path, const std::vector<std::uint8_t> &bytes);

} // namespace quillmar::capture

// The seam between the image decoders and the thumbnail: decoded rows, top to bottom, in one layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillmar::hashing {

// How the samples of one decoded row are laid out.
enum class Channels { Gray, GrayAlpha, Rgb, Rgba, Cmyk };

int channelCount(Channels channels);
bool hasAlpha(Channels channels);

struct RowFormat {
  int width = 0;
  int height = 0;
  Channels channels = Channels::Rgb;
  int bitDepth = 8;                     // 8, or 16 with samples as native-endian uint16
  bool cmykInverted = false;            // CMYK stored inverted (0 = full ink), as Adobe writes it
  std::vector<std::uint8_t> iccProfile; // the embedded colour profile, empty when none
};

// Receives the first image of a file, one row at a time. `begin` comes once, after the header
// has passed the decode limit; then `row` for y = 0 .. height-1 in order, each exactly once.
class RowSink {
public:
  virtual ~RowSink() = default;
  // False refuses the image (the decoder then stops and fails).
  virtual bool begin(const RowFormat &format) = 0;
  // `samples` holds width * channelCount samples of bitDepth bits, valid only during the call.
  virtual void row(int y, const std::uint8_t *samples) = 0;
};

// The largest image decoded at all, checked from the header before any pixel data is read:
// a file claiming more is refused, so a decompression bomb costs neither time nor memory.
inline constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28; // 268,435,456 (16384 x 16384)
inline constexpr int kMaxSide = 65535;

bool withinDecodeLimit(std::int64_t width, std::int64_t height);

// Decodes the first image of the file at `path` into `sink`. False on any failure: unreadable
// file, unknown or corrupt data, an image beyond the limit, or a refusal by the sink.
bool decodeFirstImage(const std::string &path, RowSink &sink);

} // namespace quillmar::hashing

// The seam between the image decoders and the thumbnail: decoded pixels, row by row, in one layout.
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

// Receives the first image of a file. `begin` comes once, after the header has passed the
// decode limits; then the pixels, in spans. Spans come in any order (interlaced formats deliver
// each row in several passes), and each pixel at most once; a pixel never delivered counts as
// transparent black. A decoder delivers every pixel of the image or fails.
class RowSink {
public:
  virtual ~RowSink() = default;
  // False refuses the image (the decoder then stops and fails).
  virtual bool begin(const RowFormat &format) = 0;
  // `count` pixels of row y, at columns x0, x0 + step, x0 + 2 step, ...; `samples` holds them
  // packed (count * channelCount samples of bitDepth bits), valid only during the call.
  virtual void pixels(int y, int x0, int step, int count, const std::uint8_t *samples) = 0;
  // A whole row of `width` pixels.
  void row(int y, int width, const std::uint8_t *samples) { pixels(y, 0, 1, width, samples); }
  // A whole row whose previous row y - 1 came whole just before, with that row's samples
  // (`above`, valid only during the call), so that a sink may reuse what it made of stretches
  // that repeat it.
  virtual void rowBelow(int y, int width, const std::uint8_t *samples, const std::uint8_t *above) {
    (void)above;
    row(y, width, samples);
  }
  // True asks the decoders for their exact output. Otherwise a decoder may take a faster path
  // whose pixels differ slightly; each such path is measured to stay within a bit of the exact
  // hash (docs/hashing.md).
  virtual bool exactDecode() const { return false; }
};

// The largest image decoded at all, checked from the header before any pixel data is read.
inline constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28; // 268,435,456 (16384 x 16384)
inline constexpr int kMaxSide = 65535;

// The memory one hash may take on top of the agent's own: every decoder checks what the image
// needs (whole-image buffers, coefficients, the file held in memory) against it up front and
// refuses a file beyond it, and caps what a library may allocate.
inline constexpr std::int64_t kMemoryBudget = std::int64_t{256} << 20; // 256 MiB
// Metadata (profiles, text, comments, extension blocks) read before the pixel data: a file with
// more is refused, so time goes to the pixels and not to what surrounds them.
inline constexpr std::int64_t kMaxMetadataBytes = std::int64_t{64} << 20;

bool withinDecodeLimit(std::int64_t width, std::int64_t height);

// Decodes the first image of the file at `path` into `sink`. False on any failure: unreadable
// file, unknown, corrupt or truncated data, an image beyond the limits, or a refusal by the sink.
// The file is opened once, and every decoder reads that one descriptor.
bool decodeFirstImage(const std::string &path, RowSink &sink);

} // namespace quillmar::hashing

// The 9 x 8 linear-gray thumbnail, built by exact area averaging while rows stream in.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "main/hashing/colour.h"
#include "main/hashing/image_rows.h"

namespace quillmar::hashing {

inline constexpr int kThumbWidth = 9, kThumbHeight = 8;

// 8 rows of 9 samples, top row first, leftmost sample first.
using Thumbnail = std::array<std::uint8_t, kThumbWidth * kThumbHeight>;

// Rows cut off the top: the inset when 0 < inset < height, otherwise none.
int cropTop(std::int64_t insetTop, int height);

// Bit 8r + c set when sample (r, c) is greater than sample (r, c + 1).
std::uint64_t differenceBits(const Thumbnail &thumbnail);

// Sixteen lowercase hexadecimal digits.
std::string hashText(std::uint64_t bits);

// Shrinks the streamed image (below the cut) into the thumbnail. Each pixel counts with the
// exact area it covers in each thumbnail cell; the arithmetic is integer throughout, so a
// file gives the same thumbnail on every machine. Holds only a row's worth of state; the sums are
// linear, so spans may arrive in any order and land in the same cells.
class ThumbnailSink final : public RowSink {
public:
  explicit ThumbnailSink(std::int64_t insetTop) : insetTop_(insetTop) {}
  bool begin(const RowFormat &format) override;
  void pixels(int y, int x0, int step, int count, const std::uint8_t *samples) override;
  // A stretch of pixels that repeats the row above takes that row's sum over it.
  void rowBelow(int y, int width, const std::uint8_t *samples, const std::uint8_t *above) override;
  // Valid once every row has arrived.
  Thumbnail thumbnail() const;

  // A stretch of pixels [x0, x1) that all fall into column `bin` with the same weight.
  struct Run {
    int x0, x1, bin;
    std::uint32_t weight;
  };
  // The luminance (times alpha) of the pixels [x0, x1) of a span, summed.
  using RunKernel = std::uint64_t (*)(const std::uint8_t *samples, int x0, int x1, const LuminanceTables &tables);

private:
  // The column runs of one span layout: full rows, or one Adam7 pass.
  struct Layout {
    int x0, step, count;
    std::vector<Run> runs;
  };
  const std::vector<Run> &runsFor(int x0, int step, int count);
  // Adds a span to the cells; `above`, when given, is the row before a whole row.
  void addSpan(int y, int x0, int step, int count, const std::uint8_t *samples, const std::uint8_t *above);
  // The samples as the kernel takes them: converted first for CMYK and general profiles.
  const std::uint8_t *kernelSamples(const std::uint8_t *samples, int count);

  std::int64_t insetTop_;
  int width_ = 0, top_ = 0, height_ = 0; // height_ after the cut
  std::uint64_t alphaScale_ = 1;
  std::vector<Layout> layouts_;
  LuminanceTables tables_;
  RunKernel kernel_ = nullptr;
  int pixelBytes_ = 0; // of the samples as decoded
  // The sum over each run of the last whole row, and that row (-1: none).
  std::vector<std::uint64_t> runSums_;
  int lastRow_ = -1;
  // Conversion before the kernel, for CMYK and general profiles.
  std::unique_ptr<ProfileTransform> transform_;
  bool naiveCmyk_ = false, cmykInverted_ = false;
  std::vector<std::uint8_t> converted_;
  std::array<std::uint64_t, kThumbWidth * kThumbHeight> cells_{};
};

} // namespace quillmar::hashing

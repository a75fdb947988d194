// A row sink that keeps every pixel a decoder delivers and checks the sink's contract as it goes.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "main/hashing/image_rows.h"

namespace quillmar::testing {

// Each pixel in place, whole images only; `broken` is set by a span outside the image or a
// pixel delivered twice. Images above `maxPixels` are refused (as a sink may).
class RecordingRows final : public hashing::RowSink {
public:
  explicit RecordingRows(std::int64_t maxPixels = hashing::kMaxPixels) : maxPixels_(maxPixels) {}

  bool begin(const hashing::RowFormat &format) override {
    if (begun || std::int64_t{format.width} * format.height > maxPixels_) {
      broken = broken || begun;
      return false;
    }
    begun = true;
    format_ = format;
    pixelBytes_ = static_cast<std::size_t>(hashing::channelCount(format.channels) * format.bitDepth / 8);
    const std::size_t count = static_cast<std::size_t>(format.width) * static_cast<std::size_t>(format.height);
    pixels_.assign(count * pixelBytes_, 0);
    delivered_.assign(count, false);
    return true;
  }
  void pixels(int y, int x0, int step, int count, const std::uint8_t *samples) override {
    if (!begun || y < 0 || y >= format_.height || x0 < 0 || step < 1 || count < 0 ||
        (count > 0 && std::int64_t{x0} + std::int64_t{step} * (count - 1) >= format_.width)) {
      broken = true;
      return;
    }
    for (int i = 0; i < count; ++i) {
      const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(format_.width) +
                             static_cast<std::size_t>(x0 + i * step);
      broken = broken || delivered_[at];
      delivered_[at] = true;
      std::memcpy(&pixels_[at * pixelBytes_], samples + static_cast<std::size_t>(i) * pixelBytes_, pixelBytes_);
    }
  }
  // Every pixel of the image came.
  bool complete() const {
    for (const bool d : delivered_)
      if (!d)
        return false;
    return begun;
  }

  const hashing::RowFormat &format() const { return format_; }
  const std::vector<std::uint8_t> &samples() const { return pixels_; }
  bool begun = false, broken = false;

private:
  std::int64_t maxPixels_;
  hashing::RowFormat format_;
  std::size_t pixelBytes_ = 0;
  std::vector<std::uint8_t> pixels_;
  std::vector<bool> delivered_;
};

} // namespace quillmar::testing

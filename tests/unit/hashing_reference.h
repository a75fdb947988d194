// A slow, plainly written double-precision thumbnail to hold the fast one against.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/hashing/image_rows.h"
#include "main/hashing/thumbnail.h"

namespace quillmar::hashing::testing {

// Each pixel's linear luminance (pow() transfer, or lcms2 unoptimised in floating point for an
// embedded profile) times its alpha, spread over the cells by its real-valued overlap area.
class ReferenceSink final : public RowSink {
public:
  explicit ReferenceSink(std::int64_t insetTop) : insetTop_(insetTop) {}
  ~ReferenceSink() override;
  bool begin(const RowFormat &format) override;
  void pixels(int y, int x0, int step, int count, const std::uint8_t *samples) override;
  bool exactDecode() const override { return true; }
  Thumbnail thumbnail() const;

private:
  std::int64_t insetTop_;
  RowFormat format_;
  int top_ = 0, height_ = 0;
  void *transform_ = nullptr;
  std::vector<double> linear_;
  double cells_[kThumbHeight][kThumbWidth] = {};
};

std::optional<Thumbnail> referenceThumbnail(const std::string &path, std::int64_t insetTop);
std::optional<Thumbnail> fastThumbnail(const std::string &path, std::int64_t insetTop);

} // namespace quillmar::hashing::testing

// The direct PNG reader's last step: inflated rows unfiltered in place and handed to the sink,
// 16-bit ones through a copy in the machine's byte order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "main/hashing/image_rows.h"
#include "main/hashing/png_chunks.h"

namespace quillmar::hashing::png {

// The rows inflated in one go: about this many bytes.
constexpr std::size_t kBatchBytes = 256 * 1024;

// Unfilters inflated rows in place and hands them to the sink. Rows go in batches of about
// kBatchBytes, each batch laid out with the row above its first right before it.
class RowFinisher {
public:
  RowFinisher(const Header &header, RowSink &sink)
      : header_(header), sink_(sink), rowBytes_(std::size_t{header.width} * static_cast<std::size_t>(header.bpp)),
        rowSize_(rowBytes_ + 1), nativeRows_(header.format.bitDepth == 16 ? 2 * rowSize_ : 0) {}

  std::size_t rowSize() const { return rowSize_; }
  std::size_t batch() const { return std::max<std::size_t>(1, kBatchBytes / rowSize_); }

  // Rows y0 to y0 + rows - 1, filtered, at `first` (each with its filter byte); false for an
  // unknown filter.
  bool finish(std::uint8_t *first, std::uint32_t y0, std::uint32_t rows);

private:
  void deliver(const std::uint8_t *row, int y);

  const Header &header_;
  RowSink &sink_;
  std::size_t rowBytes_, rowSize_;
  std::vector<std::uint8_t> nativeRows_;
};

} // namespace quillmar::hashing::png

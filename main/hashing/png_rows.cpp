// Rows unfiltered a batch at a time (two Paeth rows in step where the processor can) and
// delivered to the sink in order, each with the row above it.
#include "main/hashing/png_rows.h"

#include "main/hashing/png_unfilter.h"

namespace quillmar::hashing::png {

bool RowFinisher::finish(std::uint8_t *first, std::uint32_t y0, std::uint32_t rows) {
  for (std::uint32_t i = 0; i < rows;) {
    std::uint8_t *row = first + i * rowSize_;
    const std::uint8_t *above = row - rowSize_;
    if (i + 1 < rows && row[0] == 4 && row[rowSize_] == 4 &&
        unfilterPaethPair(header_.bpp, row + 1, above + 1, row + rowSize_ + 1, rowBytes_)) {
      i += 2;
      continue;
    }
    if (!unfilter(header_.bpp, row[0], row + 1, above + 1, rowBytes_))
      return false;
    ++i;
  }
  for (std::uint32_t i = 0; i < rows; ++i)
    deliver(first + i * rowSize_, static_cast<int>(y0 + i));
  return true;
}

void RowFinisher::deliver(const std::uint8_t *row, int y) {
  const std::uint8_t *above = row - rowSize_;
  if (header_.format.bitDepth == 16) {
    // The rows stay as filtered bytes for the row below; the sink takes a copy in the
    // machine's order, and the copy of the row above is the other of the two.
    std::uint8_t *native = nativeRows_.data() + (y % 2 == 0 ? 0 : rowSize_);
    samplesToNative(row + 1, native, rowBytes_);
    row = native - 1;
    above = nativeRows_.data() + (y % 2 == 0 ? rowSize_ : 0) - 1;
  }
  if (y == 0)
    sink_.row(0, header_.format.width, row + 1);
  else
    sink_.rowBelow(y, header_.format.width, row + 1, above + 1);
}

} // namespace quillmar::hashing::png

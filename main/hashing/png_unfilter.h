// The PNG filters undone in place, each row with the row above it (already unfiltered), and
// 16-bit samples put into the machine's byte order: with SSE2 on x86 (and SSSE3 and SSE4.1's
// shorter Paeth chain where the processor has them), in plain C++ elsewhere, the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillmar::hashing::png {

// Row buffers carry this much slack: the SSE2 code loads and stores 4 or 16 bytes at a time.
constexpr std::size_t kSlack = 16;

// Undoes filter `filter` of the `n` bytes at `row` (`bpp` bytes a pixel) against `prev`, the row
// above; false for a filter PNG does not have.
bool unfilter(int bpp, int filter, std::uint8_t *row, const std::uint8_t *prev, std::size_t n);
// Two rows that both use Paeth, `lower` right below `upper`, when the processor runs them in
// step; false leaves them to unfilter().
bool unfilterPaethPair(int bpp, std::uint8_t *upper, const std::uint8_t *prev, std::uint8_t *lower, std::size_t n);
// 16-bit samples from the file's big-endian order into the machine's, from `row` into `out`.
void samplesToNative(const std::uint8_t *row, std::uint8_t *out, std::size_t n);

} // namespace quillmar::hashing::png

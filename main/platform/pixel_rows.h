// Rows of 32-bit pixels, as the window systems' shared memory holds them, into packed RGB.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillmar::platform {

// `pixels` pixels of four bytes each, in memory order B, G, R, X (`redFirst` false: X11's
// 24-bit visuals, Wayland's XRGB8888 and ARGB8888, little-endian) or R, G, B, X (`redFirst`
// true: XBGR8888 and ABGR8888), into R, G, B bytes.
void rgbFrom32(const std::uint8_t *in, std::uint8_t *out, std::size_t pixels, bool redFirst);

} // namespace quillmar::platform

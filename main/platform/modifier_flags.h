// The bits of a modifier mask, as input events carry it: the one definition every layer uses.
#pragma once

#include <cstdint>

namespace quillmar::platform {

inline constexpr std::uint64_t kFlagShift = 0x20000;
inline constexpr std::uint64_t kFlagControl = 0x40000;
inline constexpr std::uint64_t kFlagAlternate = 0x80000;
inline constexpr std::uint64_t kFlagCommand = 0x100000;
inline constexpr std::uint64_t kFlagSecondaryFn = 0x800000; // fn: no key on X11

} // namespace quillmar::platform

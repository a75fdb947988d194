// Text helpers for request lines: UTF-8 repair and Unicode white-space trimming.
#pragma once

#include <string>
#include <string_view>

namespace quillmar::service {

// Returns `bytes` as valid UTF-8: every maximal ill-formed subsequence becomes U+FFFD.
std::string repairUtf8(std::string_view bytes);

// Returns `line` (valid UTF-8) without leading and trailing white space and line breaks:
// the Unicode space separators, tab, U+000A to U+000D, U+0085, U+2028 and U+2029.
std::string_view trimLine(std::string_view line);

} // namespace quillmar::service

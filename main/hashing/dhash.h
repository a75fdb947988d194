// The difference hash of an image file and the "dhash" command block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "main/service/dispatcher.h"

namespace quillmar::hashing {

// The 64-bit difference hash of the first image in the file at `path` (relative paths from the
// working directory), with `insetTop` pixel rows cut off its top when 0 < insetTop < height.
// Sixteen lowercase hexadecimal digits, or nothing on any failure. Never throws, never prints.
std::optional<std::string> dHash(const std::string &path, std::int64_t insetTop);

// "dhash": "missing_path" for an absent or empty "path", "hash_failed" when dHash fails,
// otherwise {"ok": true, "hash": text}.
service::Response handleDhash(const service::Command &command);

} // namespace quillmar::hashing

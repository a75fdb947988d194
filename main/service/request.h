// The request record: one decoded request line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::service {

// One request, built once from its line and never changed. Optional fields are absent when the
// key is missing or null; an empty string or list is a value, not an absence.
struct Request {
  std::int64_t id = 0;
  std::string cmd;
  std::optional<std::string> kind;
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> dx;
  std::optional<double> dy;
  std::optional<std::string> text;
  std::optional<std::string> key;
  std::optional<std::vector<std::string>> modifiers;
  std::optional<std::string> path;
  std::optional<std::vector<std::vector<double>>> points;
  std::optional<std::int64_t> clicks;
  std::optional<std::int64_t> insetTop; // "inset_top"
  std::optional<std::string> bundleId;  // "bundle_id"

  bool operator==(const Request &) const = default;
};

// Decodes one trimmed line (valid UTF-8). Absent on any failure; a failure carries no detail.
//
// Beyond the JSON types of each field, these choices hold:
// - integer fields ("id", "clicks", "inset_top") take integer literals only: 3.0 and 3e0 fail,
//   as does any value outside the signed 64-bit range;
// - a floating-point literal beyond the 64-bit range (1e400) fails;
// - a key that occurs twice in one object: the last occurrence counts;
// - unknown keys are ignored whatever their values, nested to any depth.
std::optional<Request> decodeRequest(std::string_view line);

} // namespace quillmar::service

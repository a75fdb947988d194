// The request record: one decoded request line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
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
  std::optional<std::int64_t> insetTop;
  std::optional<std::string> bundleId;
  std::optional<std::int64_t> maxW;
  std::optional<std::int64_t> maxH;
  std::optional<std::string> format;
  std::optional<std::int64_t> quality;
  std::optional<std::int64_t> quietMs;
  std::optional<std::int64_t> timeoutMs;
  std::optional<std::string> hash;
  std::optional<std::int64_t> bits;
  std::optional<bool> overlays;
  std::optional<bool> cursor;
  std::optional<std::int64_t> window;

  bool operator==(const Request &) const = default;
};

// The place a field's value goes. Its type is the JSON type the key takes: an integer literal
// (std::int64_t), any number (double), a Boolean, a string, a list of strings, or a list of
// lists of numbers ("points"). A member that is not optional is a key every request must carry.
using RequestMember =
    std::variant<std::int64_t Request::*, std::string Request::*, std::optional<std::int64_t> Request::*,
                 std::optional<double> Request::*, std::optional<bool> Request::*,
                 std::optional<std::string> Request::*, std::optional<std::vector<std::string>> Request::*,
                 std::optional<std::vector<std::vector<double>>> Request::*>;

struct RequestField {
  std::string_view key;
  RequestMember member;
};

// Every key a request line can carry; adding a field is a member above and a row here.
inline constexpr RequestField kRequestFields[] = {
    {"id", &Request::id},
    {"cmd", &Request::cmd},
    {"kind", &Request::kind},
    {"x", &Request::x},
    {"y", &Request::y},
    {"dx", &Request::dx},
    {"dy", &Request::dy},
    {"text", &Request::text},
    {"key", &Request::key},
    {"modifiers", &Request::modifiers},
    {"path", &Request::path},
    {"points", &Request::points},
    {"clicks", &Request::clicks},
    {"inset_top", &Request::insetTop},
    {"bundle_id", &Request::bundleId},
    {"max_w", &Request::maxW},
    {"max_h", &Request::maxH},
    {"format", &Request::format},
    {"quality", &Request::quality},
    {"quiet_ms", &Request::quietMs},
    {"timeout_ms", &Request::timeoutMs},
    {"hash", &Request::hash},
    {"bits", &Request::bits},
    {"overlays", &Request::overlays},
    {"cursor", &Request::cursor},
    {"window", &Request::window},
};

// Decodes one trimmed line (valid UTF-8). Absent on any failure; a failure carries no detail.
//
// Beyond the JSON types of each field, these choices hold:
// - integer fields ("id", "clicks", "inset_top", "window", ...) take integer literals only: 3.0 and 3e0 fail,
//   as does any value outside the signed 64-bit range;
// - a floating-point literal beyond the 64-bit range (1e400) fails;
// - Boolean fields ("overlays", "cursor") take true and false only, never 0 or 1;
// - a key that occurs twice in one object: the last occurrence counts;
// - unknown keys are ignored whatever their values, nested to any depth.
std::optional<Request> decodeRequest(std::string_view line);

} // namespace quillmar::service

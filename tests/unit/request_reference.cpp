// A second, plain decoder of request lines that builds the whole JSON document first and reads
// the fields out of it. The agent's own decoder reads the JSON events in one pass; the tests and
// the fuzzer hold the two against each other.
#include "tests/unit/request_reference.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace quillmar::testing {

using service::Request;

namespace {

using Json = nlohmann::json;

// Each reader returns false when the value has the wrong JSON type for its field.
bool readString(const Json &v, std::optional<std::string> &out) {
  if (!v.is_string())
    return false;
  out = v.get_ref<const std::string &>();
  return true;
}

bool readInteger(const Json &v, std::optional<std::int64_t> &out) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return true;
  }
  return false;
}

bool readDouble(const Json &v, std::optional<double> &out) {
  if (!v.is_number())
    return false;
  out = v.get<double>();
  return true;
}

bool readStrings(const Json &v, std::optional<std::vector<std::string>> &out) {
  if (!v.is_array())
    return false;
  std::vector<std::string> list;
  list.reserve(v.size());
  for (const Json &e : v) {
    if (!e.is_string())
      return false;
    list.push_back(e.get_ref<const std::string &>());
  }
  out = std::move(list);
  return true;
}

bool readPoints(const Json &v, std::optional<std::vector<std::vector<double>>> &out) {
  if (!v.is_array())
    return false;
  std::vector<std::vector<double>> list;
  list.reserve(v.size());
  for (const Json &inner : v) {
    if (!inner.is_array())
      return false;
    std::vector<double> numbers;
    numbers.reserve(inner.size());
    for (const Json &n : inner) {
      if (!n.is_number())
        return false;
      numbers.push_back(n.get<double>());
    }
    list.push_back(std::move(numbers));
  }
  out = std::move(list);
  return true;
}

// Reads an optional key: absent or null leaves the field absent.
template <typename Field, typename Reader>
bool optionalKey(const Json &object, const char *key, Field &field, Reader read) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null())
    return true;
  return read(*it, field);
}

} // namespace

std::optional<Request> decodeRequestByDocument(std::string_view line) {
  Json doc = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object())
    return std::nullopt; // also covers discarded (invalid) input

  Request r;
  std::optional<std::int64_t> id;
  std::optional<std::string> cmd;
  const auto idIt = doc.find("id");
  if (idIt == doc.end() || !readInteger(*idIt, id))
    return std::nullopt;
  const auto cmdIt = doc.find("cmd");
  if (cmdIt == doc.end() || !readString(*cmdIt, cmd))
    return std::nullopt;
  r.id = *id;
  r.cmd = std::move(*cmd);

  const bool ok =
      optionalKey(doc, "kind", r.kind, readString) && optionalKey(doc, "x", r.x, readDouble) &&
      optionalKey(doc, "y", r.y, readDouble) && optionalKey(doc, "dx", r.dx, readDouble) &&
      optionalKey(doc, "dy", r.dy, readDouble) && optionalKey(doc, "text", r.text, readString) &&
      optionalKey(doc, "key", r.key, readString) && optionalKey(doc, "modifiers", r.modifiers, readStrings) &&
      optionalKey(doc, "path", r.path, readString) && optionalKey(doc, "points", r.points, readPoints) &&
      optionalKey(doc, "clicks", r.clicks, readInteger) && optionalKey(doc, "inset_top", r.insetTop, readInteger) &&
      optionalKey(doc, "bundle_id", r.bundleId, readString);
  if (!ok)
    return std::nullopt;
  return r;
}

} // namespace quillmar::testing

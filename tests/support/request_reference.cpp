// A second, plain decoder of request lines that builds the whole JSON document first and looks
// each field of kRequestFields up in it. The agent's own decoder reads the JSON events in one pass; the tests and
// the fuzzer hold the two against each other.
#include "tests/support/request_reference.h"

#include <limits>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace quillmar::testing {

using service::Request;

namespace {

using Json = nlohmann::json;

// Each reader returns false when the value has the wrong JSON type for its field.
bool read(const Json &v, std::optional<std::string> &out) {
  if (!v.is_string())
    return false;
  out = v.get_ref<const std::string &>();
  return true;
}

bool read(const Json &v, std::optional<std::int64_t> &out) {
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

bool read(const Json &v, std::optional<double> &out) {
  if (!v.is_number())
    return false;
  out = v.get<double>();
  return true;
}

bool read(const Json &v, std::optional<bool> &out) {
  if (!v.is_boolean())
    return false;
  out = v.get<bool>();
  return true;
}

bool read(const Json &v, std::optional<std::vector<std::string>> &out) {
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

bool read(const Json &v, std::optional<std::vector<std::vector<double>>> &out) {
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

template <typename T> struct Value { using Type = T; };
template <typename T> struct Value<std::optional<T>> { using Type = T; };

} // namespace

std::optional<Request> decodeRequestByDocument(std::string_view line) {
  Json doc = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object())
    return std::nullopt; // also covers discarded (invalid) input

  Request r;
  for (const service::RequestField &field : service::kRequestFields) {
    const bool ok = std::visit(
        [&](auto member) {
          using Slot = std::remove_reference_t<decltype(r.*member)>;
          const auto it = doc.find(std::string(field.key));
          // An optional key that is absent or null leaves its field absent; the others must be there.
          if (it == doc.end() || it->is_null())
            return !std::is_same_v<Slot, typename Value<Slot>::Type>;
          std::optional<typename Value<Slot>::Type> value;
          if (!read(*it, value))
            return false;
          r.*member = std::move(*value);
          return true;
        },
        field.member);
    if (!ok)
      return std::nullopt;
  }
  return r;
}

} // namespace quillmar::testing

// Decoding of request lines into Request records, in one pass over the JSON events: no
// document is built, and each value goes straight into its field.
#include "main/service/request.h"

#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

namespace quillmar::service {

namespace {

using Json = nlohmann::json;

enum class Field {
  Unknown,
  Id,
  Cmd,
  Kind,
  X,
  Y,
  Dx,
  Dy,
  Text,
  Key,
  Modifiers,
  Path,
  Points,
  Clicks,
  InsetTop,
  BundleId,
};
constexpr std::size_t kFieldCount = static_cast<std::size_t>(Field::BundleId) + 1;

Field fieldNamed(const std::string &name) {
  static constexpr std::pair<const char *, Field> kNames[] = {
      {"id", Field::Id},
      {"cmd", Field::Cmd},
      {"kind", Field::Kind},
      {"x", Field::X},
      {"y", Field::Y},
      {"dx", Field::Dx},
      {"dy", Field::Dy},
      {"text", Field::Text},
      {"key", Field::Key},
      {"modifiers", Field::Modifiers},
      {"path", Field::Path},
      {"points", Field::Points},
      {"clicks", Field::Clicks},
      {"inset_top", Field::InsetTop},
      {"bundle_id", Field::BundleId},
  };
  for (const auto &[n, f] : kNames)
    if (name.size() == std::strlen(n) && std::memcmp(name.data(), n, name.size()) == 0)
      return f;
  return Field::Unknown;
}

// What the last occurrence of a key left: nothing (absent or null), a value, or a value of the
// wrong JSON type. A key that occurs again replaces all of it.
enum class State : std::uint8_t { Absent, Set, Invalid };

// The JSON events of one line, as nlohmann's SAX interface delivers them. Depth 1 is the
// request object; a known field's list is read at depths 2 and 3; anything deeper, and any
// value of an unknown key, is only walked through.
class RequestReader {
public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  Request request;
  State states[kFieldCount] = {};

  bool null() {
    if (depth_ == 0)
      return false; // the line must be an object
    if (depth_ == 1)
      set(State::Absent);
    else
      element(Kind::Other);
    return true;
  }
  bool boolean(bool) { return scalar(Kind::Other); }
  bool number_integer(number_integer_t v) {
    if (depth_ == 1 && isInteger(field_)) {
      integerField() = v;
      set(State::Set);
      return true;
    }
    number_ = static_cast<double>(v);
    return scalar(Kind::Number);
  }
  bool number_unsigned(number_unsigned_t v) {
    if (depth_ == 1 && isInteger(field_)) {
      if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        set(State::Invalid);
      } else {
        integerField() = static_cast<std::int64_t>(v);
        set(State::Set);
      }
      return true;
    }
    number_ = static_cast<double>(v);
    return scalar(Kind::Number);
  }
  bool number_float(number_float_t v, const string_t &) {
    if (depth_ == 1 && isInteger(field_)) {
      set(State::Invalid);
      return true;
    }
    number_ = v;
    return scalar(Kind::Number);
  }
  bool string(string_t &v) {
    string_ = &v;
    return scalar(Kind::String);
  }
  bool binary(binary_t &) { return false; } // not produced by JSON text

  bool start_object(std::size_t) {
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    open(false);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    if (depth_ == 0)
      return false; // the line must be an object
    open(true);
    return true;
  }
  bool end_array() { return close(); }

  bool key(string_t &name) {
    if (depth_ == 1)
      field_ = fieldNamed(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }

  // Whether the line was one complete object.
  bool complete() const { return ended_; }

private:
  enum class Kind { Number, String, Other };

  static bool isInteger(Field f) { return f == Field::Id || f == Field::Clicks || f == Field::InsetTop; }

  // The place of the current integer field (only asked for "id", "clicks" and "inset_top").
  std::int64_t &integerField() {
    if (field_ == Field::Id)
      return request.id;
    return field_ == Field::Clicks ? request.clicks.emplace() : request.insetTop.emplace();
  }

  void set(State s) {
    if (field_ == Field::Unknown)
      return;
    states[static_cast<std::size_t>(field_)] = s;
  }

  // A scalar value: a field's own at depth 1, else an element of a list.
  bool scalar(Kind kind) {
    if (depth_ == 0)
      return false; // the line must be an object
    if (depth_ == 1)
      fieldValue(kind);
    else
      element(kind);
    return true;
  }

  void fieldValue(Kind kind) {
    switch (field_) {
    case Field::X:
    case Field::Y:
    case Field::Dx:
    case Field::Dy:
      if (kind != Kind::Number) {
        set(State::Invalid);
        return;
      }
      doubleField() = number_;
      set(State::Set);
      return;
    case Field::Cmd:
    case Field::Kind:
    case Field::Text:
    case Field::Key:
    case Field::Path:
    case Field::BundleId:
      if (kind != Kind::String) {
        set(State::Invalid);
        return;
      }
      stringField() = std::move(*string_);
      set(State::Set);
      return;
    case Field::Unknown:
      return;
    default: // an integer field given a string or a boolean, or a list field given a scalar
      set(State::Invalid);
      return;
    }
  }

  // The place of the current number field ("x", "y", "dx" or "dy").
  std::optional<double> &doubleField() {
    switch (field_) {
    case Field::X:
      return request.x;
    case Field::Y:
      return request.y;
    case Field::Dx:
      return request.dx;
    default:
      return request.dy;
    }
  }

  // The place of the current string field.
  std::string &stringField() {
    switch (field_) {
    case Field::Cmd:
      return request.cmd;
    case Field::Kind:
      return request.kind.emplace();
    case Field::Text:
      return request.text.emplace();
    case Field::Key:
      return request.key.emplace();
    case Field::Path:
      return request.path.emplace();
    default:
      return request.bundleId.emplace();
    }
  }

  // An element inside a field's list (depth 2 or deeper).
  void element(Kind kind) {
    if (!listValid_)
      return;
    if (field_ == Field::Modifiers && depth_ == 2 && kind == Kind::String) {
      modifiers_.push_back(std::move(*string_));
      return;
    }
    if (field_ == Field::Points && depth_ == 3 && kind == Kind::Number) {
      points_.back().push_back(number_);
      return;
    }
    listValid_ = false;
  }

  void open(bool array) {
    ++depth_;
    if (depth_ == 2) {
      // A field's value is a list: only "modifiers" and "points" take one.
      listValid_ = array && (field_ == Field::Modifiers || field_ == Field::Points);
      modifiers_.clear();
      points_.clear();
      return;
    }
    if (depth_ == 3 && listValid_ && array && field_ == Field::Points) {
      points_.emplace_back();
      return;
    }
    listValid_ = false;
  }

  bool close() {
    if (depth_ == 1) {
      depth_ = 0;
      ended_ = true;
      return true;
    }
    if (depth_ == 2) {
      // The field's list or object is complete.
      if (!listValid_)
        set(State::Invalid);
      else if (field_ == Field::Modifiers)
        request.modifiers = std::move(modifiers_);
      else
        request.points = std::move(points_);
      if (listValid_)
        set(State::Set);
    }
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool ended_ = false;
  Field field_ = Field::Unknown;
  bool listValid_ = false;
  double number_ = 0;
  string_t *string_ = nullptr;
  std::vector<std::string> modifiers_;
  std::vector<std::vector<double>> points_;
};

} // namespace

std::optional<Request> decodeRequest(std::string_view line) {
  RequestReader reader;
  if (!Json::sax_parse(line.begin(), line.end(), &reader) || !reader.complete())
    return std::nullopt;
  const auto state = [&](Field f) { return reader.states[static_cast<std::size_t>(f)]; };
  if (state(Field::Id) != State::Set || state(Field::Cmd) != State::Set)
    return std::nullopt;
  for (const State s : reader.states)
    if (s == State::Invalid)
      return std::nullopt;
  Request &r = reader.request;
  // A field whose last occurrence was null is absent, whatever came before it.
  const auto clear = [&](Field f, auto &member) {
    if (state(f) == State::Absent)
      member.reset();
  };
  clear(Field::Kind, r.kind);
  clear(Field::X, r.x);
  clear(Field::Y, r.y);
  clear(Field::Dx, r.dx);
  clear(Field::Dy, r.dy);
  clear(Field::Text, r.text);
  clear(Field::Key, r.key);
  clear(Field::Modifiers, r.modifiers);
  clear(Field::Path, r.path);
  clear(Field::Points, r.points);
  clear(Field::Clicks, r.clicks);
  clear(Field::InsetTop, r.insetTop);
  clear(Field::BundleId, r.bundleId);
  return std::move(r);
}

} // namespace quillmar::service

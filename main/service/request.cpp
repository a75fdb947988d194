// Decoding of request lines into Request records, in one pass over the JSON events: no
// document is built, and each value goes straight into its field. The fields, their keys and
// their types all come from kRequestFields.
#include "main/service/request.h"

#include <array>
#include <limits>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace quillmar::service {

namespace {

using Json = nlohmann::json;

// The JSON type a field takes, read off its member's type.
enum class Type : std::uint8_t { Integer, Number, Boolean, String, Strings, Points };

template <typename T> struct Slot {
  using Value = T;
  static constexpr bool kOptional = false;
};
template <typename T> struct Slot<std::optional<T>> {
  using Value = T;
  static constexpr bool kOptional = true;
};

template <typename V> constexpr Type typeOf() {
  if constexpr (std::is_same_v<V, std::int64_t>)
    return Type::Integer;
  else if constexpr (std::is_same_v<V, double>)
    return Type::Number;
  else if constexpr (std::is_same_v<V, bool>)
    return Type::Boolean;
  else if constexpr (std::is_same_v<V, std::string>)
    return Type::String;
  else if constexpr (std::is_same_v<V, std::vector<std::string>>)
    return Type::Strings;
  else {
    static_assert(std::is_same_v<V, std::vector<std::vector<double>>>, "a field type the decoder cannot read");
    return Type::Points;
  }
}

constexpr std::size_t kFieldCount = std::size(kRequestFields);
constexpr std::size_t kUnknown = kFieldCount; // the field of a key that is not in the table

// A key listed twice would leave its second member unreachable.
static_assert(
    [] {
      for (std::size_t i = 0; i < kFieldCount; ++i)
        for (std::size_t j = i + 1; j < kFieldCount; ++j)
          if (kRequestFields[i].key == kRequestFields[j].key)
            return false;
      return true;
    }(),
    "every key of kRequestFields is listed once");

template <typename Member> struct MemberSlot;
template <typename T> struct MemberSlot<T Request::*> : Slot<T> {};

struct FieldInfo {
  Type type;
  bool required;
};

constexpr std::array<FieldInfo, kFieldCount> kFieldInfo = [] {
  std::array<FieldInfo, kFieldCount> info{};
  for (std::size_t i = 0; i < kFieldCount; ++i)
    info[i] = std::visit(
        [](auto member) {
          using S = MemberSlot<decltype(member)>;
          return FieldInfo{typeOf<typename S::Value>(), !S::kOptional};
        },
        kRequestFields[i].member);
  return info;
}();

std::size_t fieldNamed(std::string_view name) {
  for (std::size_t i = 0; i < kFieldCount; ++i)
    if (kRequestFields[i].key == name)
      return i;
  return kUnknown;
}

// What the last occurrence of a key left: nothing yet, null, a value, or a value of the wrong
// JSON type. A key that occurs again replaces all of it.
enum class State : std::uint8_t { Unseen, Null, Set, Invalid };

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
      set(State::Null);
    else
      element(Kind::Other);
    return true;
  }
  bool boolean(bool v) {
    boolean_ = v;
    return scalar(Kind::Boolean);
  }
  bool number_integer(number_integer_t v) {
    if (depth_ == 1 && isInteger()) {
      assign(std::int64_t{v});
      set(State::Set);
      return true;
    }
    number_ = static_cast<double>(v);
    return scalar(Kind::Number);
  }
  bool number_unsigned(number_unsigned_t v) {
    if (depth_ == 1 && isInteger()) {
      if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        set(State::Invalid);
      } else {
        assign(static_cast<std::int64_t>(v));
        set(State::Set);
      }
      return true;
    }
    number_ = static_cast<double>(v);
    return scalar(Kind::Number);
  }
  bool number_float(number_float_t v, const string_t &) {
    if (depth_ == 1 && isInteger()) {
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
  enum class Kind { Number, Boolean, String, Other };

  bool known() const { return field_ != kUnknown; }
  bool isInteger() const { return known() && kFieldInfo[field_].type == Type::Integer; }
  bool takesList() const {
    return known() && (kFieldInfo[field_].type == Type::Strings || kFieldInfo[field_].type == Type::Points);
  }

  // Moves `value` into the current field, whose type the caller has checked.
  template <typename V> void assign(V &&value) {
    std::visit(
        [&](auto member) {
          if constexpr (std::is_same_v<typename MemberSlot<decltype(member)>::Value, std::decay_t<V>>)
            request.*member = std::forward<V>(value);
        },
        kRequestFields[field_].member);
  }

  void set(State s) {
    if (known())
      states[field_] = s;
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
    if (!known())
      return;
    switch (kFieldInfo[field_].type) {
    case Type::Number:
      if (kind != Kind::Number) {
        set(State::Invalid);
        return;
      }
      assign(double{number_});
      set(State::Set);
      return;
    case Type::Boolean:
      if (kind != Kind::Boolean) {
        set(State::Invalid);
        return;
      }
      assign(bool{boolean_});
      set(State::Set);
      return;
    case Type::String:
      if (kind != Kind::String) {
        set(State::Invalid);
        return;
      }
      assign(std::move(*string_));
      set(State::Set);
      return;
    case Type::Integer: // given a string or a boolean (numbers never come here)
    case Type::Strings: // a list field given a scalar
    case Type::Points:
      set(State::Invalid);
      return;
    }
  }

  // An element inside a field's list (depth 2 or deeper).
  void element(Kind kind) {
    if (!listValid_)
      return;
    const Type type = kFieldInfo[field_].type;
    if (type == Type::Strings && depth_ == 2 && kind == Kind::String) {
      strings_.push_back(std::move(*string_));
      return;
    }
    if (type == Type::Points && depth_ == 3 && kind == Kind::Number) {
      points_.back().push_back(number_);
      return;
    }
    listValid_ = false;
  }

  void open(bool array) {
    ++depth_;
    if (depth_ == 2) {
      // A field's value is a list: only the list fields take one.
      listValid_ = array && takesList();
      strings_.clear();
      points_.clear();
      return;
    }
    if (depth_ == 3 && listValid_ && array && kFieldInfo[field_].type == Type::Points) {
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
      if (!listValid_) {
        set(State::Invalid);
      } else {
        if (kFieldInfo[field_].type == Type::Strings)
          assign(std::move(strings_));
        else
          assign(std::move(points_));
        set(State::Set);
      }
    }
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool ended_ = false;
  std::size_t field_ = kUnknown;
  bool listValid_ = false;
  double number_ = 0;
  bool boolean_ = false;
  string_t *string_ = nullptr;
  std::vector<std::string> strings_;
  std::vector<std::vector<double>> points_;
};

} // namespace

std::optional<Request> decodeRequest(std::string_view line) {
  RequestReader reader;
  if (!Json::sax_parse(line.begin(), line.end(), &reader) || !reader.complete())
    return std::nullopt;
  Request &r = reader.request;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    switch (reader.states[i]) {
    case State::Invalid:
      return std::nullopt;
    case State::Unseen:
    case State::Null:
      if (kFieldInfo[i].required)
        return std::nullopt;
      if (reader.states[i] == State::Null) {
        // A field whose last occurrence was null is absent, whatever came before it.
        std::visit(
            [&](auto member) {
              if constexpr (MemberSlot<decltype(member)>::kOptional)
                (r.*member).reset();
            },
            kRequestFields[i].member);
      }
      break;
    case State::Set:
      break;
    }
  }
  return std::move(r);
}

} // namespace quillmar::service

#pragma once
// JSON records: each record declares its fields once, in order, and the same declaration
// drives strict reading (missing, repeated and wrong-type fields rejected with a message that
// names the field) and compact writing (keys in field order, non-finite numbers as null).
//
//   struct Word {
//     std::string text; double start = 0; double end = 0;
//     static constexpr std::string_view json_name = "Word";
//     static constexpr auto json_fields() {
//       return std::make_tuple(hx::json::field("text", &Word::text), ...);
//     }
//   };
//
// Field types: bool, double, std::string, 32/64-bit integers, std::vector<T>, std::optional<T>
// (missing or null means absent; written as null), Json (any value), nested records, and any type
// with `static Result<T> from_json(const Json&)` / `Json to_json() const`.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "util/result.h"

namespace hx {

// Objects keep their keys in insertion order, so records are written in field order.
using Json = nlohmann::ordered_json;

namespace json {

// Parses JSON text. A key repeated inside an object is kept as a marker entry (see
// is_duplicate_marker) at the place where it repeats, so record reading can reject it.
Result<Json> parse(std::string_view text);

// The JSON reader's message without its "[json.exception.parse_error.101] " tag, which means
// nothing to a user who meets it in a message.
std::string reader_message(const std::exception& e);

// Compact text; invalid UTF-8 in strings is written as U+FFFD.
std::string dump(const Json& value);
// Indented text (two spaces), the same replacement.
std::string dump_pretty(const Json& value);

// The reader's description of a value, for invalid-type messages: `string "x"`, `null`,
// `integer `5``, `floating point `1.5``, `boolean `true``, `sequence`, `map`.
std::string describe(const Json& value);
// "invalid type: {describe(value)}, expected {expected}"
Failure invalid_type(const Json& value, std::string_view expected);

// A marker entry left by parse() for a repeated key; yields the repeated key's name.
std::optional<std::string_view> duplicate_marker(std::string_view key);

template <class R, class T>
struct Field {
  std::string_view key;
  T R::*member;
};
template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member) {
  return {key, member};
}

template <class T>
concept Record = requires {
  T::json_fields();
  { T::json_name } -> std::convertible_to<std::string_view>;
};
template <class T>
concept CustomRead = requires(const Json& j) {
  { T::from_json(j) } -> std::same_as<Result<T>>;
};
template <class T>
concept CustomWrite = requires(const T& t) {
  { t.to_json() } -> std::same_as<Json>;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

template <class T>
Result<T> read(const Json& j);
template <class T>
Json write(const T& value);

// "invalid value: {describe(value)}, expected {expected}"
std::string fmt_invalid_value(const Json& value, std::string_view expected);

template <class Int>
Result<Int> read_integer(const Json& j, std::string_view expected) {
  if (j.is_number_unsigned()) {
    auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
      return fail(fmt_invalid_value(j, expected));
    return static_cast<Int>(v);
  }
  if (j.is_number_integer()) {
    auto v = j.get<std::int64_t>();
    if (v < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
        (v > 0 && static_cast<std::uint64_t>(v) >
                      static_cast<std::uint64_t>(std::numeric_limits<Int>::max())))
      return fail(fmt_invalid_value(j, expected));
    return static_cast<Int>(v);
  }
  return invalid_type(j, expected);
}

template <class Int>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<Int, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<Int, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<Int, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<Int, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<Int, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<Int, std::uint16_t>) return "u16";
  else return "an integer";
}

template <Record R>
Result<R> read_record(const Json& j) {
  if (!j.is_object()) return invalid_type(j, std::string("struct ") + std::string(R::json_name));
  R out{};
  constexpr auto fields = R::json_fields();
  constexpr std::size_t n = std::tuple_size_v<decltype(fields)>;
  bool seen[n > 0 ? n : 1] = {};
  std::optional<std::string> error;
  for (auto it = j.begin(); it != j.end() && !error; ++it) {
    std::string_view key = it.key();
    auto dup = duplicate_marker(key);
    std::string_view name = dup ? *dup : key;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                std::size_t i = index++;
                if (error || f.key != name) return;
                if (dup) {
                  if (seen[i]) error = "duplicate field `" + std::string(name) + "`";
                  return;
                }
                seen[i] = true;
                using T = std::remove_cvref_t<decltype(out.*(f.member))>;
                auto v = read<T>(it.value());
                if (!v) error = v.error();
                else out.*(f.member) = std::move(v).value();
              }(),
              ...);
        },
        fields);
  }
  if (error) return fail(*error);
  std::size_t index = 0;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              std::size_t i = index++;
              using T = std::remove_cvref_t<decltype(out.*(f.member))>;
              if (!error && !seen[i] && !is_optional<T>::value)
                error = "missing field `" + std::string(f.key) + "`";
            }(),
            ...);
      },
      fields);
  if (error) return fail(*error);
  return out;
}

template <class T>
Result<T> read(const Json& j) {
  if constexpr (CustomRead<T>) {
    return T::from_json(j);
  } else if constexpr (Record<T>) {
    return read_record<T>(j);
  } else if constexpr (std::is_same_v<T, Json>) {
    return j;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) return invalid_type(j, "a boolean");
    return j.get<bool>();
  } else if constexpr (std::is_same_v<T, double>) {
    if (!j.is_number()) return invalid_type(j, "f64");
    return j.get<double>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) return invalid_type(j, "a string");
    return j.get<std::string>();
  } else if constexpr (std::is_integral_v<T>) {
    return read_integer<T>(j, integer_name<T>());
  } else if constexpr (is_optional<T>::value) {
    if (j.is_null()) return T{};
    auto v = read<typename T::value_type>(j);
    if (!v) return v.failure();
    return T{std::move(v).value()};
  } else if constexpr (is_vector<T>::value) {
    if (!j.is_array()) return invalid_type(j, "a sequence");
    T out;
    out.reserve(j.size());
    for (const auto& e : j) {
      auto v = read<typename T::value_type>(e);
      if (!v) return v.failure();
      out.push_back(std::move(v).value());
    }
    return out;
  } else {
    static_assert(sizeof(T) == 0, "no JSON reading for this type");
  }
}

template <class T>
Json write(const T& value) {
  if constexpr (CustomWrite<T>) {
    return value.to_json();
  } else if constexpr (Record<T>) {
    Json out = Json::object();
    std::apply([&](const auto&... f) { ((out[std::string(f.key)] = write(value.*(f.member))), ...); },
               T::json_fields());
    return out;
  } else if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
    if (!std::isfinite(value)) return nullptr;
    return value;
  } else if constexpr (is_optional<T>::value) {
    if (!value) return nullptr;
    return write(*value);
  } else if constexpr (is_vector<T>::value) {
    Json out = Json::array();
    for (const auto& e : value) out.push_back(write(e));
    return out;
  } else {
    return Json(value);
  }
}

// Reads a record (or any readable type) from JSON text.
template <class T>
Result<T> read_text(std::string_view text) {
  HX_TRY(auto j, parse(text));
  return read<T>(j);
}

}  // namespace json
}  // namespace hx

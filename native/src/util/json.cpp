// JSON records: values, the parser and writer, and strict decoding of declared records.
#include "util/json.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <unordered_set>

namespace hx::json {

namespace {

// Marker keys start with a byte that JSON text from the page never puts at the start of a key
// name we read, followed by a counter (so several repeats stay distinct) and the name.
constexpr char kMarker = '\x01';

std::string marker_key(std::size_t repeat, std::string_view name) {
  return std::string(1, kMarker) + std::to_string(repeat) + std::string(1, kMarker) + std::string(name);
}

using Members = std::vector<std::pair<const std::string, Json>>;

// An object's members as the vector under nlohmann's ordered map: appending there directly
// skips the map's own search for the key, which the callers have already made.
Members& members(Json& object) { return static_cast<Members&>(object.get_ref<Json::object_t&>()); }

// The tree of a document simdjson has read and validated, with the same values nlohmann's
// reader gives (non-negative integers unsigned, the others signed, every other number a
// double) and the same marker entries for repeated keys. Documents are at most simdjson's
// depth (1024) deep, so the recursion is bounded.
class TreeCopy {
 public:
  Json copy(simdjson::dom::element e) {
    using Type = simdjson::dom::element_type;
    switch (e.type()) {
      case Type::OBJECT: return object(e.get_object().value_unsafe());
      case Type::ARRAY: {
        simdjson::dom::array items = e.get_array().value_unsafe();
        Json out = Json::array();
        auto& vector = out.get_ref<Json::array_t&>();
        vector.reserve(items.size());
        for (simdjson::dom::element item : items) vector.push_back(copy(item));
        return out;
      }
      case Type::STRING: return Json(std::string(e.get_string().value_unsafe()));
      case Type::INT64: {
        std::int64_t v = e.get_int64().value_unsafe();
        return v >= 0 ? Json(static_cast<std::uint64_t>(v)) : Json(v);
      }
      case Type::UINT64: return Json(e.get_uint64().value_unsafe());
      case Type::DOUBLE: return Json(e.get_double().value_unsafe());
      case Type::BOOL: return Json(e.get_bool().value_unsafe());
      case Type::NULL_VALUE: break;
    }
    return Json(nullptr);
  }

 private:
  Json object(simdjson::dom::object fields) {
    Json out = Json::object();
    Members& into = members(out);
    std::size_t n = fields.size();
    into.reserve(n);
    // Small objects (records) look for a repeat among the few keys before; large ones in a
    // hash set, so an object with many keys stays linear.
    constexpr std::size_t kScanned = 16;
    std::array<std::string_view, kScanned> seen;
    std::size_t seen_count = 0;
    std::unordered_set<std::string_view> seen_set;
    if (n > kScanned) seen_set.reserve(n);
    for (simdjson::dom::key_value_pair field : fields) {
      const auto scanned_end = seen.begin() + seen_count;
      bool repeated = n > kScanned ? !seen_set.insert(field.key).second
                                   : std::find(seen.begin(), scanned_end, field.key) != scanned_end;
      if (!repeated && n <= kScanned) seen[seen_count++] = field.key;
      Json value = copy(field.value);
      if (repeated) into.emplace_back(marker_key(++repeats_, field.key), std::move(value));
      else into.emplace_back(std::string(field.key), std::move(value));
    }
    return out;
  }

  std::size_t repeats_ = 0;
};

// The fast reading of well-formed text. Nothing when simdjson refuses the text (malformed,
// deeper than its limit, a number out of its range, a byte-order mark, a NUL after the value):
// nlohmann's reader then decides, with its own message where it refuses the text too.
std::optional<Json> parse_fast(std::string_view text) {
  // The integer -0 is a signed integer in nlohmann's tree but the same value as 0 in
  // simdjson's: a text that may hold one is left to nlohmann (the page never sends one, as
  // JavaScript writes -0 as 0).
  for (auto at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 2)) {
    char next = at + 2 < text.size() ? text[at + 2] : ' ';
    if (next != '.' && next != 'e' && next != 'E') return std::nullopt;
  }
  // A parser of its own each time (keeping one per thread measured no faster).
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) return std::nullopt;
  return TreeCopy().copy(root);
}

// Builds the value tree like nlohmann's own DOM parser, but keeps repeated keys visible.
class Builder : public nlohmann::json_sax<Json> {
 public:
  explicit Builder(Json& root) : root_(root) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return open(Json::object());
  }
  bool end_object() override {
    keys_.pop_back();
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { stack_.pop_back(); return true; }
  bool key(string_t& k) override {
    // The keys seen so far in this object, in a hash set: a search of the object itself for
    // every key would make a call with many keys quadratic.
    if (!keys_.back().insert(k).second) {
      key_ = marker_key(++repeats_, k);
    } else {
      key_ = std::move(k);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = reader_message(e);
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    // The key is known to be new (a repeat got its own marker name).
    Members& into = members(parent);
    into.emplace_back(key_, std::move(v));
    return &into.back().second;
  }
  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }
  bool open(Json&& v) {
    stack_.push_back(place(std::move(v)));
    return true;
  }

  Json& root_;
  std::vector<Json*> stack_;
  std::vector<std::unordered_set<std::string>> keys_;
  std::string key_;
  std::size_t repeats_ = 0;
  std::string error_;
};

std::string quoted(const std::string& s) {
  // Debug-style quoting, as the reader prints strings in its messages.
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string reader_message(const std::exception& e) {
  std::string what = e.what();
  if (what.starts_with("[json.exception.")) {
    auto close = what.find("] ");
    if (close != std::string::npos) what.erase(0, close + 2);
  }
  return what;
}

Result<Json> parse(std::string_view text) {
  if (auto fast = parse_fast(text)) return std::move(*fast);
  Json root;
  Builder builder(root);
  bool done = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                              /*strict=*/true);
  if (!done) return fail(builder.error().empty() ? "invalid JSON" : builder.error());
  return root;
}

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: {
      double d = v.get<double>();
      std::string s = fmt::format("{}", d);
      if (std::isfinite(d) && s.find_first_of(".eE") == std::string::npos) s += ".0";
      return fmt::format("floating point `{}`", s);
    }
    case Json::value_t::string: return "string " + quoted(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

Failure invalid_type(const Json& value, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

std::string fmt_invalid_value(const Json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(value), expected);
}

std::optional<std::string_view> duplicate_marker(std::string_view key) {
  if (key.empty() || key.front() != kMarker) return std::nullopt;
  auto end = key.find(kMarker, 1);
  if (end == std::string_view::npos) return std::nullopt;
  return key.substr(end + 1);
}

}  // namespace hx::json

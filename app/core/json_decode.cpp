#include "core/json_decode.h"

#include <limits>

#include "core/debug_text.h"
#include "core/float_text.h"

namespace quorvel::core::json {

std::string describe(const Value& value) {
  switch (value.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Number:
      switch (value.number_class()) {
        case NumberClass::Unsigned:
          return "integer `" + std::to_string(value.as_unsigned()) + "`";
        case NumberClass::Signed:
          return "integer `" + std::to_string(value.as_signed()) + "`";
        case NumberClass::Float: {
          std::string text = display_float(value.as_double());
          if (text.find('.') == std::string::npos) text += ".0";
          return "floating point `" + text + "`";
        }
      }
      break;
    case Kind::String:
      return "string " + debug_string(value.as_string());
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

void fail_at(const std::string& message, Position position) { throw Error(message, position); }

void fail_invalid_type(const Value& value, std::string_view expected) {
  fail_at("invalid type: " + describe(value) + ", expected " + std::string(expected), value.end());
}

void fail_invalid_value(const Value& value, std::string_view expected) {
  fail_at("invalid value: " + describe(value) + ", expected " + std::string(expected), value.end());
}

bool read_bool(const Value& value) {
  if (!value.is_bool()) fail_invalid_type(value, "a boolean");
  return value.as_bool();
}

const std::string& read_string(const Value& value) {
  if (!value.is_string()) fail_invalid_type(value, "a string");
  return value.as_string();
}

namespace {

template <typename T>
T read_unsigned(const Value& value, std::string_view name) {
  if (!value.is_number() || value.number_class() == NumberClass::Float) fail_invalid_type(value, name);
  if (value.number_class() == NumberClass::Signed || value.as_unsigned() > std::numeric_limits<T>::max()) {
    fail_invalid_value(value, name);
  }
  return static_cast<T>(value.as_unsigned());
}

template <typename T>
T read_signed(const Value& value, std::string_view name) {
  if (!value.is_number() || value.number_class() == NumberClass::Float) fail_invalid_type(value, name);
  if (value.number_class() == NumberClass::Unsigned) {
    if (value.as_unsigned() > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      fail_invalid_value(value, name);
    }
    return static_cast<T>(value.as_unsigned());
  }
  const std::int64_t v = value.as_signed();
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) fail_invalid_value(value, name);
  return static_cast<T>(v);
}

}  // namespace

std::uint8_t read_u8(const Value& value) { return read_unsigned<std::uint8_t>(value, "u8"); }
std::uint16_t read_u16(const Value& value) { return read_unsigned<std::uint16_t>(value, "u16"); }
std::uint32_t read_u32(const Value& value) { return read_unsigned<std::uint32_t>(value, "u32"); }
std::uint64_t read_u64(const Value& value) { return read_unsigned<std::uint64_t>(value, "u64"); }
std::int8_t read_i8(const Value& value) { return read_signed<std::int8_t>(value, "i8"); }
std::int16_t read_i16(const Value& value) { return read_signed<std::int16_t>(value, "i16"); }
std::int32_t read_i32(const Value& value) { return read_signed<std::int32_t>(value, "i32"); }
std::int64_t read_i64(const Value& value) { return read_signed<std::int64_t>(value, "i64"); }

double read_f64(const Value& value) {
  if (!value.is_number()) fail_invalid_type(value, "f64");
  return value.as_double();
}

float read_f32(const Value& value) {
  if (!value.is_number()) fail_invalid_type(value, "f32");
  return static_cast<float>(value.as_double());
}

const std::vector<Value>& read_array(const Value& value) {
  if (!value.is_array()) fail_invalid_type(value, "a sequence");
  return value.items();
}

const std::vector<Member>& read_object(const Value& value) {
  if (!value.is_object()) fail_invalid_type(value, "a map");
  return value.members();
}

StructReader::StructReader(const Value& value, std::string expecting, std::initializer_list<std::string_view> fields)
    : value_(value), expecting_(std::move(expecting)), fields_(fields), slots_(fields_.size(), nullptr) {
  if (value.is_object()) {
    for (const auto& member : value.members()) {
      for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i] != member.key) continue;
        if (slots_[i]) fail_at("duplicate field `" + member.key + "`", member.key_end);
        slots_[i] = &member.value;
        break;
      }
    }
  } else if (value.is_array()) {
    const auto& items = value.items();
    if (items.size() > fields_.size()) {
      fail_at("invalid length " + std::to_string(items.size()) + ", expected fewer elements in array", value.end());
    }
    for (std::size_t i = 0; i < items.size(); ++i) slots_[i] = &items[i];
  } else {
    fail_invalid_type(value, expecting_);
  }
}

std::size_t StructReader::index_of(std::string_view field) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i] == field) return i;
  }
  throw std::logic_error("StructReader: field `" + std::string(field) + "` not declared");
}

const Value* StructReader::optional(std::string_view field) const { return slots_[index_of(field)]; }

const Value& StructReader::required(std::string_view field) const {
  const std::size_t i = index_of(field);
  if (slots_[i]) return *slots_[i];
  if (value_.is_object()) fail_at("missing field `" + std::string(field) + "`", value_.end());
  const std::size_t n = fields_.size();
  fail_at("invalid length " + std::to_string(value_.items().size()) + ", expected " + expecting_ + " with " +
              std::to_string(n) + (n == 1 ? " element" : " elements"),
          value_.end());
}

void Variant::unit() const {
  if (content && !content->is_null()) fail_invalid_type(*content, "unit");
}

const Value& Variant::content_of(std::string_view expecting) const {
  if (!content) fail_at("invalid type: unit variant, expected " + std::string(expecting), source->end());
  return *content;
}

std::string expected_names(std::span<const std::string_view> names) {
  if (names.empty()) return "nothing";
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

namespace {

std::size_t variant_index(const std::string& name, Position at, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  fail_at("unknown variant `" + name + "`, expected " + expected_names(names), at);
}

}  // namespace

Variant read_variant(const Value& value, std::span<const std::string_view> names) {
  Variant out;
  out.source = &value;
  if (value.is_string()) {
    out.index = variant_index(value.as_string(), value.end(), names);
  } else if (value.is_object()) {
    const auto& members = value.members();
    if (members.size() != 1) fail_at("invalid value: map, expected map with a single key", value.end());
    out.index = variant_index(members[0].key, members[0].key_end, names);
    out.content = &members[0].value;
  } else {
    fail_invalid_type(value, "enum");
  }
  out.name = names[out.index];
  return out;
}

std::size_t read_unit_variant(const Value& value, std::span<const std::string_view> names) {
  Variant v = read_variant(value, names);
  v.unit();
  return v.index;
}

}  // namespace quorvel::core::json

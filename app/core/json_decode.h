#pragma once

// Decoding records and enumerations from a parsed json::Value with the messages of a
// strict typed reader. Every failure throws json::Error positioned at the end of the value
// it concerns (the closing brace for a missing field, the key for a duplicate or an
// unknown variant), so what() reads e.g. "missing field `list_devices` at line 1 column 11".
//
//   struct Hello { bool list_devices; };
//   Hello decode_hello(const json::Value& v) {
//     json::StructReader r(v, "struct variant Request::Hello", {"list_devices"});
//     return Hello{json::read_bool(r.required("list_devices"))};
//   }
//
//   static constexpr std::string_view kBackends[] = {"Auto", "Cpu", "Metal"};
//   std::size_t backend = json::read_unit_variant(v, kBackends);  // "Cpu" or {"Cpu":null}
//
//   json::Variant req = json::read_variant(v, kRequestNames);     // "Feed" or {"Hello":{...}}
//   if (req.name == "Hello") decode_hello(req.content_of("struct variant Request::Hello"));
//
// Message forms: "invalid type: string \"300\", expected u64", "invalid value: integer `-1`,
// expected u64", "invalid length 4, expected struct ShortcutBinding with 5 elements",
// "unknown variant `X`, expected one of `A`, `B`, `C`", "duplicate field `k`".

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.h"

namespace quorvel::core::json {

// The found value as the messages name it: `string "300"`, "integer `-1`",
// "floating point `300.5`", "boolean `true`", "null", "sequence", "map".
std::string describe(const Value& value);

[[noreturn]] void fail_at(const std::string& message, Position position);
// "invalid type: {describe(value)}, expected {expected}"
[[noreturn]] void fail_invalid_type(const Value& value, std::string_view expected);
// "invalid value: {describe(value)}, expected {expected}"
[[noreturn]] void fail_invalid_value(const Value& value, std::string_view expected);

bool read_bool(const Value& value);                // expected "a boolean"
const std::string& read_string(const Value& value);  // expected "a string"
std::uint8_t read_u8(const Value& value);
std::uint16_t read_u16(const Value& value);
std::uint32_t read_u32(const Value& value);
std::uint64_t read_u64(const Value& value);
std::int8_t read_i8(const Value& value);
std::int16_t read_i16(const Value& value);
std::int32_t read_i32(const Value& value);
std::int64_t read_i64(const Value& value);
double read_f64(const Value& value);  // any number; integers are converted
float read_f32(const Value& value);
const std::vector<Value>& read_array(const Value& value);   // expected "a sequence"
const std::vector<Member>& read_object(const Value& value);  // expected "a map"
// nullptr for an absent or null value.
inline const Value* non_null(const Value* value) { return value && !value->is_null() ? value : nullptr; }

// A record given either as an object (members by exact name in any order; unknown names are
// skipped; a repeated known name fails with "duplicate field `x`") or as an array of its fields
// in declaration order (more elements than fields fail with "invalid length N, expected fewer
// elements in array"). Any other value fails with "invalid type: ..., expected {expecting}".
class StructReader {
 public:
  // expecting: "struct ShortcutBinding" or "struct variant Request::Load".
  StructReader(const Value& value, std::string expecting, std::initializer_list<std::string_view> fields);

  // The field's value, or nullptr when the object lacks it or the array is too short.
  const Value* optional(std::string_view field) const;
  // The field's value; absence fails with "missing field `x`" (object) or
  // "invalid length N, expected {expecting} with M elements" (array).
  const Value& required(std::string_view field) const;
  bool array_form() const noexcept { return value_.is_array(); }

 private:
  std::size_t index_of(std::string_view field) const;
  const Value& value_;
  std::string expecting_;
  std::vector<std::string_view> fields_;
  std::vector<const Value*> slots_;
};

// An externally tagged enumeration value: a bare string naming the variant, or an object with
// one key naming it and the variant's content as its value.
struct Variant {
  std::size_t index = 0;     // into the names given to read_variant
  std::string_view name;
  const Value* content = nullptr;  // nullptr for the bare-string form
  const Value* source = nullptr;

  // A unit variant: the bare form or null content; other content fails with "expected unit".
  void unit() const;
  // A variant with content; the bare form fails with "invalid type: unit variant, expected {expecting}".
  const Value& content_of(std::string_view expecting) const;
};

// Unknown names fail with "unknown variant `X`, expected ..." listing the names; an object with
// other than one key fails with "invalid value: map, expected map with a single key"; any other
// value with "invalid type: ..., expected enum".
Variant read_variant(const Value& value, std::span<const std::string_view> names);
// A variant of a plain enumeration (no content); returns its index.
std::size_t read_unit_variant(const Value& value, std::span<const std::string_view> names);

// "`A`", "`A` or `B`", "one of `A`, `B`, `C`".
std::string expected_names(std::span<const std::string_view> names);

}  // namespace quorvel::core::json

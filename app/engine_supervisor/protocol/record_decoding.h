#pragma once

// Reading helpers shared by the request and reply decoders, on top of the kernel's typed
// JSON reading. Every failure throws core::json::Error.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/json_decode.h"

namespace quorvel::engine_supervisor::decoding {

namespace json = core::json;

// A member whose type is optional: absent or null is empty. In the array form the element
// must still be there, as for a required member.
inline const json::Value* optional_member(const json::StructReader& r, std::string_view field) {
  return json::non_null(r.array_form() ? &r.required(field) : r.optional(field));
}

// An optional value: absent or null is empty.
template <class T, class Read>
std::optional<T> read_optional(const json::Value* value, Read read) {
  if (!json::non_null(value)) return std::nullopt;
  return read(*value);
}

// A member with a default: overwritten only when present.
template <class T, class Read>
void read_defaulted(const json::Value* value, T& into, Read read) {
  if (value) into = read(*value);
}

std::vector<std::string> read_string_list(const json::Value& value);

// An optional string: absent or null is empty.
std::optional<std::string> read_opt_string(const json::Value* value);

template <class T, class Read>
std::vector<T> read_list(const json::Value& value, Read read) {
  std::vector<T> out;
  const auto& items = json::read_array(value);
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(read(item));
  return out;
}

template <class E, std::size_t N>
E read_enum(const json::Value& value, const std::array<std::string_view, N>& names) {
  return static_cast<E>(json::read_unit_variant(value, names));
}

}  // namespace quorvel::engine_supervisor::decoding

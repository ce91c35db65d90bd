#pragma once

// Type expressions of the command surface, written as the catalogue writes them:
//   "string", "bool", "uint16", "uint32", "uint64", "size", "int32", "int64", "float32",
//   "float64", "unit", "nullable T", "list of T", "map of string to T", or a type name
//   ("ShortcutActivation").
//
//   TypeNotation t = parse_type_notation("nullable list of AudioDevice");
//   t.kind == TypeNotation::Kind::Nullable; t.inner[0].inner[0].name == "AudioDevice";

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::commands {

enum class Primitive { String, Bool, U16, U32, U64, Size, I32, I64, F32, F64 };

struct TypeNotation {
  enum class Kind { Primitive, Unit, Nullable, List, Map, Named };
  Kind kind = Kind::Unit;
  Primitive primitive = Primitive::String;  // for Primitive
  std::string name;                         // for Named
  std::vector<TypeNotation> inner;          // Nullable, List: the element; Map: key then value

  bool operator==(const TypeNotation&) const = default;
};

// Throws std::invalid_argument naming the text it cannot read.
TypeNotation parse_type_notation(std::string_view text);
// The catalogue form back again.
std::string to_text(const TypeNotation& type);
std::string_view primitive_name(Primitive primitive);

}  // namespace quorvel::commands

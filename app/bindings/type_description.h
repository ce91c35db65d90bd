#pragma once

// Descriptions of the values that cross between the core and the web pages: type expressions,
// named types (records, enumerations, a named map) and their identities.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/type_notation.h"

namespace quorvel::bindings {

using commands::Primitive;

// A named type's key: its name, then a number fixed per declared type. Orders bytewise by name
// (a prefix first), then by number.
struct TypeId {
  std::string name;
  std::uint64_t number = 0;
  auto operator<=>(const TypeId&) const = default;
};

// The identity of a declared type: its name with a number derived from it and its declaring module.
TypeId type_id(std::string_view name);

struct TypeExpr {
  enum class Kind { Primitive, Unit, Nullable, List, Map, Reference };
  Kind kind = Kind::Unit;
  Primitive primitive = Primitive::String;
  TypeId reference;             // for Reference
  std::vector<TypeExpr> inner;  // Nullable, List: the element; Map: key then value
  bool operator==(const TypeExpr&) const = default;
};

struct FieldDescription {
  std::string name;
  std::string doc;  // lines each beginning with one space; empty for none
  TypeExpr type;
  bool optional = false;  // the key may be missing; the reader supplies the default
};

struct VariantDescription {
  std::string name;
  std::string doc;
  std::optional<std::vector<FieldDescription>> fields;  // none: a unit variant
};

struct RecordDefinition {
  std::vector<FieldDescription> fields;
};

struct EnumDefinition {
  std::vector<VariantDescription> variants;
  // Internally tagged by this field; none: externally tagged.
  std::optional<std::string> tag;
};

struct SourcePlace {
  std::string file;
  int line = 0;
  int column = 0;
};

struct NamedType {
  TypeId id;
  std::string doc;
  SourcePlace place;
  std::variant<RecordDefinition, EnumDefinition, TypeExpr> definition;  // TypeExpr: a named map
};

}  // namespace quorvel::bindings

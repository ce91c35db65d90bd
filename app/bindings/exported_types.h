#pragma once

// The named types of the command surface and the typed events: every record and enumeration a
// command takes or returns, by name. The settings record and its enumerations and records are
// described from the settings field tables themselves.
//
//   TypeRegistry types;
//   TypeExpr e = describe_type(commands::parse_type_notation("list of AudioDevice"), types);

#include <string_view>
#include <vector>

#include "bindings/type_registry.h"
#include "commands/type_notation.h"

namespace quorvel::bindings {

// Describes a type expression, registering the named types it reaches. Throws
// std::invalid_argument for a type name that is not exported.
TypeExpr describe_type(const commands::TypeNotation& type, TypeRegistry& types);
TypeExpr describe_type(std::string_view notation, TypeRegistry& types);

// Whether a named type of that name is exported.
bool is_exported_type(std::string_view name);

// Doc text in its stored form, written with the first line's space left out ("a\n b" -> " a\n b").
std::string stored_doc(std::string_view text);

}  // namespace quorvel::bindings

#pragma once

// Descriptions of the settings record and the enumerations and records its fields use, built
// from the settings field tables so the described fields are the serialized ones, in order.

#include <string_view>

#include "bindings/type_registry.h"

namespace quorvel::bindings {

bool is_settings_type(std::string_view name);
NamedType build_settings_type(std::string_view name, TypeRegistry& types);

}  // namespace quorvel::bindings

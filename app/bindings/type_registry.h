#pragma once

// The collection of named types of one description. A type is described once: the first
// reference stores a placeholder, builds the definition (which may reference further types, or
// this one again, which then finds the placeholder) and stores the finished type.

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "bindings/type_description.h"

namespace quorvel::bindings {

class TypeRegistry {
 public:
  using Build = std::function<NamedType(TypeRegistry&)>;

  // A reference to the type, registering it through `build` when absent.
  TypeExpr reference(const TypeId& id, const Build& build);

  bool contains(const TypeId& id) const { return entries_.count(id) != 0; }
  std::size_t size() const { return entries_.size(); }
  // The finished type; nullptr when absent or still a placeholder.
  const NamedType* find(const TypeId& id) const;
  const NamedType* find(std::string_view name) const;
  // Every finished type in registry order.
  std::vector<const NamedType*> types() const;

 private:
  std::map<TypeId, std::optional<NamedType>> entries_;
};

}  // namespace quorvel::bindings

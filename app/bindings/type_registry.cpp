#include "bindings/type_registry.h"

namespace quorvel::bindings {

TypeExpr TypeRegistry::reference(const TypeId& id, const Build& build) {
  TypeExpr expr;
  expr.kind = TypeExpr::Kind::Reference;
  expr.reference = id;
  if (entries_.count(id)) return expr;
  entries_.emplace(id, std::nullopt);
  NamedType built = build(*this);
  entries_[id] = std::move(built);
  return expr;
}

const NamedType* TypeRegistry::find(const TypeId& id) const {
  auto it = entries_.find(id);
  if (it == entries_.end() || !it->second) return nullptr;
  return &*it->second;
}

const NamedType* TypeRegistry::find(std::string_view name) const {
  for (const auto& [id, type] : entries_) {
    if (id.name == name && type) return &*type;
  }
  return nullptr;
}

std::vector<const NamedType*> TypeRegistry::types() const {
  std::vector<const NamedType*> out;
  for (const auto& [id, type] : entries_) {
    if (type) out.push_back(&*type);
  }
  return out;
}

}  // namespace quorvel::bindings

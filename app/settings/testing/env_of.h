#pragma once
// An environment lookup that answers from a fixed table of variables.
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "settings/preferred_language.h"

namespace quorvel::settings::testing {

inline EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace quorvel::settings::testing

#pragma once

// The sixteen models the application ships a download address for.

#include <string_view>
#include <vector>

#include "catalog/model_info.h"

namespace quorvel::managers {

// Base address of the model mirror that serves the built-in downloads: the build setting
// QUORVEL_CATALOG_MIRROR_BASE, empty unless a mirror we control is configured.
inline constexpr std::string_view kModelMirrorBase = QUORVEL_MODEL_MIRROR_BASE;

// The built-in rows, in table order; none downloaded. Their addresses are under `mirror_base`;
// without one each row's address is empty: it cannot be downloaded.
std::vector<catalog::ModelInfo> builtin_models(std::string_view mirror_base);

}  // namespace quorvel::managers

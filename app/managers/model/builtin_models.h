#pragma once

// The sixteen models the application ships a download address for.

#include <string_view>
#include <vector>

#include "catalog/model_info.h"

namespace quorvel::managers {

// Base address of the model mirror that serves the built-in downloads: the build setting
// QUORVEL_CATALOG_MIRROR_BASE, empty unless a mirror we control is configured (then the
// built-in rows carry no usable address and are not offered for download).
inline constexpr std::string_view kModelMirrorBase = QUORVEL_MODEL_MIRROR_BASE;

// The built-in rows, in table order; none downloaded.
std::vector<catalog::ModelInfo> builtin_models();

}  // namespace quorvel::managers

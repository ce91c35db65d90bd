#pragma once

// The sixteen models the application ships a download address for.

#include <string_view>
#include <vector>

#include "catalog/model_info.h"

namespace quorvel::managers {

// Base address of the model mirror that serves the built-in downloads.
inline constexpr std::string_view kModelMirrorBase = "https://models.quorvel.app";

// The built-in rows, in table order; none downloaded.
std::vector<catalog::ModelInfo> builtin_models();

}  // namespace quorvel::managers

#pragma once

#include <string_view>

namespace quorvel::zelcor {

// Whether the engine library can load files of the architecture `name` (a GGUF
// `general.architecture` value): the engine's own registry decides.
bool architecture_supported(std::string_view name);

}  // namespace quorvel::zelcor

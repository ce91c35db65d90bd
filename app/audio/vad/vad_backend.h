#pragma once

#include <string_view>

#include "settings/enums.h"

namespace quorvel::audio {

// The detector chosen by the setting `vad_backend`.
using settings::VadBackend;

// "Silero" or "Earshot", as log and error texts name the back ends.
std::string_view display_name(VadBackend backend);

}  // namespace quorvel::audio

#pragma once

#include <string_view>

namespace quorvel::audio {

// The detector chosen by the setting `vad_backend` (stored as "silero" or "earshot").
enum class VadBackend { Silero, Earshot };

// "Silero" or "Earshot", as log and error texts name the back ends.
std::string_view display_name(VadBackend backend);

}  // namespace quorvel::audio

#pragma once

// How long a loaded model may stay unused before the idle watcher unloads it.

#include <chrono>
#include <optional>

#include "settings/enums.h"

namespace quorvel::managers::transcription {

// The idle limit of a timeout setting; none for "never" and for "immediately" (which unloads
// after every transcription instead).
std::optional<std::chrono::seconds> idle_limit(settings::ModelUnloadTimeout timeout);

}  // namespace quorvel::managers::transcription

#pragma once

// The backend and compute device a worker load asks for, from the accelerator settings or an
// explicit device index.

#include <cstdint>
#include <optional>
#include <string>

#include "engine_supervisor/protocol/request.h"
#include "settings/app_settings.h"

namespace quorvel::managers::transcription {

struct ZelcorLoadTarget {
  engine_supervisor::BackendPreference backend = engine_supervisor::BackendPreference::Auto;
  engine_supervisor::DeviceSelector device;
  bool operator==(const ZelcorLoadTarget&) const = default;
};

// An index wins over the settings; a GPU setting with a stored device asks for that device; a CPU
// setting asks for the CPU backend; everything else leaves the choice to the engine.
ZelcorLoadTarget zelcor_load_target(const settings::AppSettings& settings, std::optional<std::uint32_t> device_index);

// `Auto`, `Key("...")`, `Index(3)`.
std::string debug_text(const engine_supervisor::DeviceSelector& device);

}  // namespace quorvel::managers::transcription

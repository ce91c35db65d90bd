#pragma once

// The web UI's commands of the transcription manager: `set_model_unload_timeout` (argument
// `timeout`), `unload_model_manually` and `get_available_accelerators` (async).

#include "core/app_handle.h"
#include "core/command_registry.h"

namespace quorvel::managers::transcription {

void register_transcription_commands(core::CommandRegistry& registry);

// Body of the short-lived set-up thread: logs the compute devices and fills the device cache.
void report_compute_devices(const core::AppHandle& app);

}  // namespace quorvel::managers::transcription

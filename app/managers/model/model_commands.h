#pragma once

// The web UI's model commands: `get_available_models`, `get_model_info`, `set_active_model`,
// `get_current_model`, `get_transcription_model_status`, `is_model_loading`, `delete_model`,
// `rescan_local_models` and `cancel_download` (argument `modelId` where one is taken), all
// asynchronous.

#include "core/command_registry.h"

namespace quorvel::managers {

void register_model_commands(core::CommandRegistry& registry);

}  // namespace quorvel::managers

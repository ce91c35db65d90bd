#pragma once

// The web UI's history commands, all asynchronous, on the shared HistoryManager:
// `get_history_entries` (optional `cursor`, `limit`), `toggle_history_entry_saved` (`id`),
// `get_audio_file_path` (`fileName`), `delete_history_entry` (`id`), `update_history_limit`
// (`limit`) and `update_recording_retention_period` (`period`).

#include "core/command_registry.h"

namespace quorvel::managers::history {

void register_history_commands(core::CommandRegistry& registry);

}  // namespace quorvel::managers::history

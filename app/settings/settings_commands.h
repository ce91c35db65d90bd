#pragma once

// The pages' commands that read a whole settings record: `get_app_settings` (the stored record,
// loaded as every reader loads it) and `get_default_settings` (a new installation's record;
// nothing is loaded or stored). Both answer with the record's response form.

#include "core/command_registry.h"

namespace quorvel::settings {

void register_settings_record_commands(core::CommandRegistry& registry);

}  // namespace quorvel::settings

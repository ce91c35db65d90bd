#pragma once

// The commands of the dictation module that reach the speech providers or the connection
// warm-up, which the module itself (app/orvana) cannot: it lies below app/speech. The
// preference and metrics commands, which need neither, stay in app/orvana/commands.

#include "core/command_registry.h"

namespace quorvel::orvana_commands {

// The status and its setters (status_commands.h) and the provider checks (provider_checks.h).
void register_orvana_commands(core::CommandRegistry& registry);

}  // namespace quorvel::orvana_commands

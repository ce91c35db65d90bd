#pragma once

// Every module's commands as the running application registers them, and the dispatcher over
// them. The start-up assembly calls make_command_dispatcher() once, before the event loop, hands
// the dispatcher to the page transport as its command handler and manages it as shared state.

#include <memory>

#include "commands/command_dispatcher.h"
#include "commands/inline_commands.h"
#include "core/command_registry.h"

namespace quorvel::commands {

void register_all_commands(core::CommandRegistry& registry, InlineCommandOptions inline_options = {});

std::shared_ptr<CommandDispatcher> make_command_dispatcher(InlineCommandOptions inline_options = {});

}  // namespace quorvel::commands

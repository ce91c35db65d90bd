#pragma once

#include "core/command_registry.h"

namespace quorvel::post_process {

// The provider and prompt commands and the asynchronous `fetch_post_process_models`.
void register_post_process_commands(core::CommandRegistry& registry);

}  // namespace quorvel::post_process

#pragma once

// Commands that edit the post-processing providers: the custom provider's base URL, and each
// provider's key and model, and the selected provider. Each loads the settings, checks that the
// provider exists, changes and saves; on an error nothing is saved. Texts are stored as received.

#include "core/command_registry.h"

namespace quorvel::post_process {

// change_post_process_base_url_setting, change_post_process_api_key_setting,
// change_post_process_model_setting, set_post_process_provider.
void register_provider_commands(core::CommandRegistry& registry);

}  // namespace quorvel::post_process

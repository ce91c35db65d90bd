#pragma once

// Commands that edit the post-processing prompts: add, update, delete and select. Prompt ids are
// "prompt_" followed by the creation time in Unix milliseconds, and never repeat within the
// list: a prompt added in the same millisecond as another takes the next free millisecond.

#include <chrono>
#include <string>
#include <vector>

#include "core/command_registry.h"
#include "settings/app_settings.h"

namespace quorvel::post_process {

// "prompt_<ms>" for the first millisecond from `now` on that no prompt of `prompts` uses.
std::string new_prompt_id(const std::vector<settings::LLMPrompt>& prompts, std::chrono::system_clock::time_point now);

// add_post_process_prompt, update_post_process_prompt, delete_post_process_prompt,
// set_post_process_selected_prompt. Time comes from the application's clock.
void register_prompt_commands(core::CommandRegistry& registry);

}  // namespace quorvel::post_process

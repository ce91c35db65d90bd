#pragma once

// The settings pages' view of the dictation module and its writers. Each writer is one
// update_settings of the store (no change is lost to a concurrent one), none sends
// "settings-changed" (the pages read get_orvana_status again), and those that change which
// connections the next dictation needs start the connection warm-up:
//   get_orvana_status                    the OrvanaStatus record
//   set_api_key {providerId, value}      stores (blank: deletes) the key of groq, soniox, openai,
//                                        custom, cerebras, deepseek, anthropic or dashscope; warms
//   set_speech_provider {provider}       warms
//   set_llm_provider {providerId}        a preset's id, else "unknown provider"; warms
//   set_llm_model {providerId, model}    any id; the model trimmed, an empty one kept as such
//   set_llm_custom_base_url {url}        trimmed; blank clears it
//   accept_privacy_notice {localOnly}    consent to the current notice; local only also picks
//                                        local speech and turns the clean-up off; warms
//   withdraw_privacy_consent             consent back to 0; the parked Soniox socket is closed
// A key is never sent over plain http to another machine, whatever base URL is stored: the
// request carrying it is refused before it is sent (cloud::add_credential).
// Log target quorvel_lib::orvana::commands.

#include "core/app_handle.h"
#include "core/command_registry.h"
#include "core/json_value.h"

namespace quorvel::orvana_commands {

// The OrvanaStatus record from the current settings, keychain and metrics store; a key or token
// that cannot be read counts as absent, and `keychain_unavailable` tells why no key can be read or
// stored when no credential store answers.
core::json::Json orvana_status(const core::AppHandle& app);

void register_status_commands(core::CommandRegistry& registry);

}  // namespace quorvel::orvana_commands

#include "commands/all_commands.h"

#include "audio/commands/audio_commands.h"
#include "commands/account_commands.h"
#include "commands/application_commands.h"
#include "history_replay/history_replay.h"
#include "managers/history/history_commands.h"
#include "managers/model/model_commands.h"
#include "managers/transcription/manager/transcription_commands.h"
#include "orvana/commands/metrics_commands.h"
#include "orvana/commands/preference_commands.h"
#include "orvana_commands/orvana_commands.h"
#include "post_process/post_process_commands.h"
#include "settings/settings_commands.h"
#include "shortcut/settings_commands.h"
#include "shortcut/shortcut_commands.h"

namespace quorvel::commands {

void register_all_commands(core::CommandRegistry& registry, InlineCommandOptions inline_options) {
  register_inline_commands(registry, std::move(inline_options));
  register_application_commands(registry);
  register_account_commands(registry);
  audio::commands::register_audio_commands(registry);
  managers::transcription::register_transcription_commands(registry);
  managers::register_model_commands(registry);
  managers::history::register_history_commands(registry);
  history_replay::register_history_replay_command(registry);
  post_process::register_post_process_commands(registry);
  orvana::register_preference_commands(registry);
  orvana::register_metrics_commands(registry);
  orvana_commands::register_orvana_commands(registry);
  shortcut::register_shortcut_commands(registry);
  shortcut::register_settings_commands(registry);
  settings::register_settings_record_commands(registry);
}

std::shared_ptr<CommandDispatcher> make_command_dispatcher(InlineCommandOptions inline_options) {
  core::CommandRegistry registry;
  register_all_commands(registry, std::move(inline_options));
  return std::make_shared<CommandDispatcher>(registry);
}

}  // namespace quorvel::commands

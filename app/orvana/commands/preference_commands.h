#pragma once

// The pages' writers of the dictation preferences, each a load-change-save of the settings record:
//   set_cleanup_mode {mode}        the clean-up mode ("raw", "clear", "structured")
//   set_cleanup_enabled {enabled}  the clean-up switch
//   set_orvana_flag {name, value}  one of the boolean preferences auto_paste, history_enabled,
//                                  keep_recordings, prewarm_connections, speculative_cleanup,
//                                  perf_logging_enabled, onboarding_completed and
//                                  keep_failed_recordings; turning the history on with a count
//                                  limit below 6 changes the retention to three months in the same
//                                  save; turning keep_failed_recordings off also deletes the kept
//                                  recordings of failed dictations and sends "history-updated"

#include "core/command_registry.h"

namespace quorvel::orvana {

void register_preference_commands(core::CommandRegistry& registry);

}  // namespace quorvel::orvana

#pragma once

// A saved dictation transcribed again: the row's recording goes through the speech provider of
// the current settings (with the fallbacks of a live dictation), the Chinese-script conversion and
// the clean-up, and the new texts are written back into the row ("updated" is sent with it). It
// pastes nothing, counts no usage and leaves the pipeline's busy flag alone.
//
//   auto services = std::make_shared<HistoryReplayServices>(...);
//   app.manage(services);
//   register_history_replay_command(registry);   // retry_history_entry_transcription {id}

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/command_registry.h"
#include "core/task.h"
#include "managers/history/history_manager.h"
#include "speech/soniox_client.h"
#include "speech/transcript_routes.h"

namespace quorvel::history_replay {

struct HistoryReplayServices {
  // The transcription manager, model table, keychain, notices and Groq endpoint; its
  // take_live_stream is cleared by the replay, which never touches a running dictation's stream.
  speech::TranscriptRoutes routes;
  std::shared_ptr<managers::history::HistoryManager> history{};
  // The direct Soniox endpoint, used with the user's own key.
  std::shared_ptr<speech::SonioxClient> soniox{};
  // The cloud relay, used with the signed-in account's hosted session.
  std::shared_ptr<speech::SonioxClient> cloud_relay{};
};

// Texts of the refusals the pages know.
inline constexpr std::string_view kConsentRequired = "consent_required";
inline constexpr std::string_view kBusy = "busy";
inline constexpr std::string_view kSigninRequired = "signin_required";
inline constexpr std::string_view kNoSpeech = "no_speech";

// None on success, else the error text.
core::Task<std::optional<std::string>> retry_history_entry_transcription(
    std::shared_ptr<const HistoryReplayServices> services, std::int64_t id);

// `retry_history_entry_transcription` with argument `id`, on the HistoryReplayServices state.
void register_history_replay_command(core::CommandRegistry& registry);

}  // namespace quorvel::history_replay

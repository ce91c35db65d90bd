#pragma once

// Trying the configured providers from the settings pages without dictating. These are actions
// the user asks for, one click each, so they do not wait for the data notice as dictations and
// warm-ups do; none of them changes a setting.
//   test_speech_provider                  one second of silence through the cloud speech provider
//                                         (Groq Whisper for groq_whisper, else Soniox with the
//                                         user's own key): {ok, latency_ms, detail}
//   list_llm_models                       the clean-up provider's models (orvana/text/llm/llm_models.h)
//   preview_cleanup {text, mode}          the dictation's clean-up run on a text: {text, latency_ms,
//                                         fallback, missing_code_tokens}
// Log target quorvel_lib::orvana::commands.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/app_handle.h"
#include "core/command_registry.h"
#include "core/json_value.h"
#include "core/task.h"
#include "settings/enums.h"
#include "speech/openai_batch.h"
#include "speech/soniox_client.h"

namespace quorvel::orvana_commands {

struct ProviderTestResult {
  bool ok = false;
  std::uint64_t latency_ms = 0;  // 0 when nothing was sent
  std::string detail;            // "ok", "missing_api_key", or the provider error's text, keys redacted
  core::json::Json to_json() const;
  bool operator==(const ProviderTestResult&) const = default;
};

inline constexpr std::size_t kSpeechTestSamples = 16000;               // one second at 16 kHz
inline constexpr std::chrono::milliseconds kSpeechTestFinalize{6000};  // the stream's finishing deadline

// Where the speech test sends its silence.
struct SpeechTestTargets {
  std::shared_ptr<speech::SonioxClient> soniox;  // the provider's own endpoint, never the relay
  std::string groq_base_url{speech::kGroqBaseUrl};
  std::chrono::milliseconds soniox_finalize = kSpeechTestFinalize;
};

// The key of the settings' provider (none: {false, 0, "missing_api_key"} with nothing sent),
// then 16,000 zero samples: on Soniox a stream with the language hints "zh" and "en" finished
// within `soniox_finalize`, run on the blocking pool; on Groq one batch upload with the language "auto". Any
// transcript, an empty one too, is ok.
core::Task<ProviderTestResult> test_speech_provider(core::AppHandle app, SpeechTestTargets targets);

// The clean-up a dictation would run on `text` in `mode` with the settings' glossary; fails with
// "cleanup provider is not configured" when the clean-up is off or its provider does not resolve.
core::Task<core::json::Json> preview_cleanup(core::AppHandle app, std::string text, settings::CleanupMode mode);

void register_provider_check_commands(core::CommandRegistry& registry);

}  // namespace quorvel::orvana_commands

#pragma once

// The dictation's handler of a Soniox session's events: live text and first-text time, the
// speculative clean-up offered at endpoints, the reconnect log and the plan-limit notice.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app_handle.h"
#include "orvana/text/cleanup_provider.h"
#include "orvana/text/speculative_cleanup.h"
#include "settings/enums.h"
#include "speech/soniox_transcript.h"

namespace quorvel::speech {

struct SonioxDictationContext {
  explicit SonioxDictationContext(core::AppHandle handle) : app(std::move(handle)) {}

  std::mutex first_text_mutex;
  std::optional<core::Clock::time_point> first_text_at;
  std::mutex live_text_mutex;
  std::string live_text;
  bool show_live_text = false;
  core::AppHandle app;
  // The speculative clean-up controller with the clean-up parameters captured at start; none
  // when the dictation has no clean-up ahead of the stop.
  std::shared_ptr<orvana::text::SpeculativeState> speculative;
  std::shared_ptr<orvana::text::CleanupProvider> cleanup_provider;
  std::vector<std::string> cleanup_terms;
  settings::CleanupMode cleanup_mode = settings::CleanupMode::Clear;
  settings::ChineseScript chinese_script = settings::ChineseScript::AsTranscribed;
  bool chinese_hong_kong = false;
};

inline constexpr std::string_view kLimitReachedNotice = "orvana.notice.limitReached";

void handle_soniox_event(SonioxDictationContext& context, SonioxEvent event);

}  // namespace quorvel::speech

#include "speech/soniox_events.h"

#include <variant>

#include "cloud/env_text.h"
#include "core/clock.h"
#include "events/event_emitters.h"
#include "managers/transcription/live/live_text_emitter.h"
#include "managers/transcription/text/chinese_script_conversion.h"
#include "orvana/orvana_log.h"
#include "orvana/text/transcript_spacing.h"

namespace quorvel::speech {

namespace {

void on_update(SonioxDictationContext& c, const SonioxUpdate& update) {
  {
    std::lock_guard lock(c.first_text_mutex);
    if (!c.first_text_at && (!cloud::trim_unicode_whitespace(update.final_text).empty() ||
                             !cloud::trim_unicode_whitespace(update.provisional_text).empty())) {
      c.first_text_at = c.app.clock().now();
    }
  }
  {
    std::lock_guard lock(c.live_text_mutex);
    c.live_text = orvana::text::normalize_transcript_spaces(update.final_text + update.provisional_text);
  }
  if (c.show_live_text) {
    managers::transcription::emit_stream_text_event(
        c.app, orvana::text::normalize_transcript_spaces(update.final_text), update.provisional_text);
  }
}

void on_endpoint(SonioxDictationContext& c, const SonioxEndpoint& endpoint) {
  if (!c.speculative) return;
  std::string text = managers::transcription::convert_chinese_script(endpoint.text, c.chinese_hong_kong,
                                                                     c.chinese_script);
  orvana::text::maybe_start_speculative_cleanup(*c.speculative, c.cleanup_provider,
                                                {std::move(text), c.cleanup_terms, c.cleanup_mode},
                                                c.app.runtime());
}

}  // namespace

void handle_soniox_event(SonioxDictationContext& context, SonioxEvent event) {
  if (const auto* update = std::get_if<SonioxUpdate>(&event)) {
    on_update(context, *update);
  } else if (const auto* endpoint = std::get_if<SonioxEndpoint>(&event)) {
    on_endpoint(context, *endpoint);
  } else if (const auto* reconnecting = std::get_if<SonioxReconnecting>(&event)) {
    orvana::kOrvanaLog.info("Speech provider reconnecting (attempt {}); audio is being replayed",
                            reconnecting->attempt);
  } else if (const auto* limit = std::get_if<SonioxLimitReached>(&event)) {
    orvana::kOrvanaLog.info("Cloud dictation reached its {} ms limit", limit->max_audio_ms);
    events::emit_orvana_notice(context.app, {"info", std::string(kLimitReachedNotice), std::nullopt});
  }
}

}  // namespace quorvel::speech

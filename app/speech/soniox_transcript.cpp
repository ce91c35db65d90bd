#include "speech/soniox_transcript.h"

#include <algorithm>

#include "cloud/env_text.h"

namespace quorvel::speech {

namespace {

// Whether a final token with end `e` and start `s` is a new part of the transcript; counts an
// accepted token that starts before the last end as overlapping.
bool accept_final(SonioxTranscript& t, const SonioxToken& token) {
  const auto& e = token.end_ms;
  const auto& s = token.start_ms;
  const auto& l = t.last_final_end_ms;
  if (!e || !l) return true;
  if (!s) return *e > *l;
  const bool repeats_last = t.last_token_text && t.last_token_start_ms == *s && t.last_token_end_ms == *e &&
                            t.last_token_text->size() == token.text.size();
  bool accept;
  if (*e < *l) {
    accept = false;
  } else if (*e == *l) {
    accept = repeats_last ? (*s == *e && *t.last_token_text != token.text) : *s == *e;
  } else {
    accept = true;
  }
  if (accept && *s < *l) ++t.overlapping_tokens;
  return accept;
}

}  // namespace

TokenFold apply_soniox_tokens(SonioxTranscript& transcript, const std::vector<SonioxToken>& tokens) {
  TokenFold fold;
  bool final_changed = false;
  std::string provisional;
  for (const SonioxToken& token : tokens) {
    if (token.translation_status == "translation") continue;
    if (token.text.empty()) continue;
    if (token.text == kEndpointMarker) {
      ++transcript.endpoints;
      fold.endpoint = true;
      continue;
    }
    if (token.text == kFinalizeMarker) {
      ++fold.fin_markers;
      fold.finalized = true;
      transcript.finalized = true;
      continue;
    }
    if (!token.is_final) {
      provisional += token.text;
      continue;
    }
    if (!accept_final(transcript, token)) {
      ++transcript.dropped_duplicates;
      continue;
    }
    transcript.final_text += token.text;
    ++transcript.accepted_final_tokens;
    final_changed = true;
    if (token.end_ms) {
      const std::uint64_t end = *token.end_ms;
      transcript.last_final_end_ms = std::max(transcript.last_final_end_ms.value_or(end), end);
      transcript.last_token_start_ms = token.start_ms.value_or(end);
      transcript.last_token_end_ms = end;
      transcript.last_token_text = token.text;
    }
  }
  const bool provisional_changed = provisional != transcript.provisional_text;
  if (provisional_changed) transcript.provisional_text.swap(provisional);
  fold.changed = final_changed || provisional_changed;
  return fold;
}

void emit_transcript_update(SonioxTranscript& transcript, core::Clock::time_point now) {
  if (!transcript.first_text_at &&
      !cloud::trim_unicode_whitespace(transcript.final_text + transcript.provisional_text).empty()) {
    transcript.first_text_at = now;
  }
  if (transcript.on_event) transcript.on_event(SonioxUpdate{transcript.final_text, transcript.provisional_text});
}

}  // namespace quorvel::speech

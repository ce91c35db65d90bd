#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zelcor.h"

struct zelcor_session;

// The whole-clip run: the clip padded as a finalised stream would be (32 silent tokens before it,
// rounded up to whole tokens, delay + 11 silent tokens after), one encoder pass, a prompt of bos and
// streaming pads, then plain or speculative greedy decoding up to the last audio token.
namespace zelcor::voxtral_realtime {

struct VoxtralRealtimeModel;
struct VoxtralRealtimeSession;

// The delay every whole-clip run is conditioned on.
inline constexpr int32_t kRunDelay = 30;
// Silent tokens after the delay's that finish a clip.
inline constexpr int32_t kTrailingTokens = 11;
// Drafts per speculative round at most.
inline constexpr int32_t kMaxDrafts = 8;

// The run's draft count: spec_k_drafts 0 stays 0 (plain decoding), below 2 becomes 1, above 8
// becomes 8; without params, or a record too short to hold the field, 1.
int32_t draft_count(const zelcor_run_params* params);

// The padded clip of a delay: ceil(n / spt) x spt + (32 + delay + 11) x spt samples, the clip at 32 x spt.
std::vector<float> padded_clip(const VoxtralRealtimeModel& model, const float* samples, int n_samples,
                               int32_t delay);

// Drops control ids, decodes the rest and trims ASCII white space from both ends.
std::string detokenize(const VoxtralRealtimeModel& model, const std::vector<int32_t>& tokens);

int run(zelcor_session* session, const float* samples, int n_samples, const zelcor_run_params* params);

// The body of run: the decoded text into `text` and the raw text (every token, untrimmed) into the
// session. 0, or the status of the failing step, logged.
int run_offline(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, const float* samples,
                int n_samples, int32_t delay, bool dump, int32_t k, std::string& text);

}  // namespace zelcor::voxtral_realtime

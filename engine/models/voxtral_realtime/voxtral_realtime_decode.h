#pragma once

#include <cstdint>
#include <vector>

#include "models/voxtral_realtime/voxtral_realtime_graph_run.h"

// Greedy decoding of one clip: the prompt's prefill, then either one step per position or
// prompt-lookup speculative rounds that verify k drafts at once and commit exactly the tokens plain
// decoding would give. Position p always reads audio token p; decoding ends at position n_audio.
namespace zelcor::voxtral_realtime {

struct VoxtralRealtimeModel;
struct VoxtralRealtimeSession;

// The prompt: bos, then left_pad_tokens + delay streaming pads.
std::vector<int32_t> decoder_prompt(const VoxtralRealtimeModel& model, int32_t delay);

// Decoder cache positions for a clip of n_audio tokens verified k drafts at a time: the first of
// 2048, 4096, 8192, ... above n_audio + k, so that every verified row has a slot.
int32_t decoder_cache_capacity(int32_t n_audio, int32_t k);

// The prompt through the prefill graph (cache slots 0 .. T - 1) over audio rows 0 .. T - 1: the
// first token (first index of the largest logit). `logits` receives the last row's logits when
// given. 0, or 7, 4, 8.
int prefill_prompt(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model,
                   const std::vector<int32_t>& prompt, const float* audio, const GraphMessages& messages,
                   int32_t& first, std::vector<float>* logits = nullptr);

// Steps from position prompt_len to n_audio - 1 after `tokens` (holding the first token), each over
// n_audio cache slots; an end token stops without being appended. 0, 13 (abort), or 7, 4, 8.
int decode_plain(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, int32_t prompt_len,
                 int32_t n_audio, std::vector<int32_t>& tokens);

// The same tokens through rounds of k drafts (k >= 1); the session's audio embeddings get k zero
// rows so that rows past the last audio token have an input.
int decode_speculative(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model,
                       const std::vector<int32_t>& prompt, int32_t n_audio, int32_t k,
                       std::vector<int32_t>& tokens);

}  // namespace zelcor::voxtral_realtime

#pragma once

#include <cstdint>
#include <vector>

#include "zelcor.h"

struct zelcor_session;

// Several whole clips in one pass: one batched encoder graph, one batched prompt prefill, then
// batched one-token steps until every clip has finished, each clip decoded exactly as a plain
// whole-clip run would be. Without flash attention, while dumping, or for one clip, the clips run
// one after another through run.
namespace zelcor::voxtral_realtime {

struct BatchedStepGraph;
struct VoxtralRealtimeSession;

int run_batch(zelcor_session* session, const float* const* samples, const int* n_samples, int n,
              const zelcor_run_params* params);

// The serial fallback: each clip through run with the same params, one result per clip.
int run_utterances_serially(zelcor_session* session, const float* const* samples, const int* n_samples, int n,
                            const zelcor_run_params* params);

// Per-item state of the batched step loop.
struct BatchedItems {
  std::vector<uint8_t> active;
  std::vector<std::vector<float>> embeds;  // audio tokens x hidden
  std::vector<int32_t> tokens;             // audio tokens
  std::vector<int32_t> last;               // the token fed to the next step
  std::vector<int32_t> pos;                // its position
  std::vector<std::vector<int32_t>> out;   // generated tokens
};

// Steps all items at once over max_n_kv slots until every active item has produced an end token or
// reached its last audio token; finished items ride along. 0, 13 (abort), 8 (compute).
int decode_steps_batched(VoxtralRealtimeSession& session, const BatchedStepGraph& g, int32_t n_batch,
                         int32_t max_n_kv, int32_t eos, int32_t hidden, BatchedItems& items);

}  // namespace zelcor::voxtral_realtime

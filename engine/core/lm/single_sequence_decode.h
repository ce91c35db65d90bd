#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/lm/decoder_block.h"
#include "core/lm/decoder_weights.h"
#include "core/lm/kv_cache.h"

struct zelcor_model;
struct zelcor_session;

// Greedy decoding of one utterance by an audio-language model's causal decoder: the cache sized
// for the prompt and the budget, one prefill of the prompt with the audio rows spliced in (in
// chunks of prefill_chunk_size rows when the prompt is longer), then one step graph replayed for
// every token.
namespace zelcor {

// What a profiling caller learns of the step loop: the step graph's node count per operation
// kind (empty when no step ran), the attention length it was built for and each step's compute time.
struct SingleDecodeProfile {
  int32_t step_nodes = 0;
  std::vector<int32_t> op_counts;  // indexed by ggml_op
  int32_t max_n_kv = 0;
  std::vector<int64_t> step_compute_us;
};

struct SingleDecodeSetup {
  zelcor_session* session = nullptr;    // compute context and scheduler, thread count
  const zelcor_model* model = nullptr;  // primary backend and the placement's backends
  const DecoderWeights* weights = nullptr;
  CausalLmHparams hp;
  KvCache* cache = nullptr;  // the session's single-run cache: reused when large enough
  int kv_type = 1;           // of a new cache: 0 F32, 1 F16
  int32_t context = 0;       // positions the run may use
  int32_t max_new = 0;       // tokens to generate at most, the first one included
  // Tokens the cache and the first step graph are sized for (0: max_new). A decode that passes the
  // step graph's rows doubles them up to `context`, growing the cache (kv_reserve) when it is smaller.
  int32_t reserve_new = 0;
  int32_t eos = -1;
  bool flash = true;
  bool last_row_only = true;      // the prefill's last layer and head on the last row alone
  const char* caller = "";        // "<arch> run": the run's messages
  const char* graph_caller = "";  // "<arch> decoder": the prefill graph's
  const char* step_caller = "";   // "<arch> step": the step graph's and the loop's
  SingleDecodeProfile* profile = nullptr;  // filled when given
  bool abort_after_step = false;           // polls the session's abort callback after every step
};

// Host-clock times of the decode's parts, in microseconds.
struct SingleDecodeTimings {
  int64_t prefill_build_us = 0;  // cache, graph, scheduler and uploads
  int64_t prefill_compute_us = 0;
  int64_t logits_us = 0;      // read-back and argmax of the prefill's logits
  int64_t step_setup_us = 0;  // the step graph's context, build and allocation
  int64_t step_set_us = 0;    // over all steps
  int64_t step_compute_us = 0;
  int64_t step_get_us = 0;
  int64_t loop_us = 0;
};

struct SingleDecodeOutcome {
  std::vector<int32_t> tokens;  // the generated tokens, a final eos kept
  bool truncated = false;       // ended at the budget, or cut by the repetition guard
  bool repetition = false;
  SingleDecodeTimings timings;
};

// The prompt's ids with `prefix` text ids before the audio placeholders; `audio` holds t_enc rows
// of the decoder's width. The cache's n_filled counts the positions written. 0, or 7 when memory
// runs out (cache, its growth, graphs, contexts), 4 when a graph is refused, 8 when a compute
// fails, 13 when aborted after a step (abort_after_step), each logged; the outcome's flags make
// statuses 18 and 19.
int decode_single_sequence(const SingleDecodeSetup& setup, std::span<const int32_t> prompt, int32_t prefix,
                           const float* audio, int32_t t_enc, SingleDecodeOutcome& out);

// The same for a prompt whose audio placeholders sit at `audio_positions` (prompt indices in audio
// order, one per row of `audio`), wherever they are.
int decode_single_sequence(const SingleDecodeSetup& setup, std::span<const int32_t> prompt,
                           std::span<const int32_t> audio_positions, const float* audio,
                           SingleDecodeOutcome& out);

// 19 after a repetition, else 18 when truncated, else 0.
int single_decode_status(const SingleDecodeOutcome& out);

}  // namespace zelcor

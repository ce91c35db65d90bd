#pragma once

#include <cstdint>
#include <vector>

#include "core/model/session_results.h"
#include "zelcor.h"

struct zelcor_session;

// Several utterances in one call: one encoder graph, one prefill graph and one replayed step graph
// for the whole batch over a cache with one slot per utterance, or one run after another.
namespace zelcor::qwen3_asr {

struct QwenAsrModel;
struct QwenAsrSession;

// Recognises n buffers and appends one BatchItemResult per utterance to the session's batch
// results. One by one through the single run for n = 1, without the decoder's flash attention,
// while tensors are dumped, or when the context ids do not fit every utterance. 1 for bad
// arguments; the language hint's own status; otherwise 0 with per-item statuses (1 for missing
// or empty audio, 17 for a prompt that does not fit, 18 and 19 for truncation and repetition),
// or a whole-batch failure (4, 7, 8, 13) with no items.
int run_batch(zelcor_session* session, const float* const* samples, const int* n_samples, int n,
              const zelcor_run_params* params);

// The per-utterance features and one batched encoder pass: `valid[i]` for an utterance with
// samples, features and at least one chunk, its rows [output_dim, n_audio[i]] in `embeddings[i]`.
// The feature wall time is added to `mel_us`, the compute time to `encode_us`. 0, 7 out of memory,
// 4 for a graph without output, 8 for a failed scheduler or compute.
int encode_all_batched(QwenAsrSession& session, const QwenAsrModel& model, const float* const* samples,
                       const int* n_samples, int n, std::vector<uint8_t>& valid,
                       std::vector<std::vector<float>>& embeddings, std::vector<int32_t>& n_audio,
                       int64_t& mel_us, int64_t& encode_us);

// The answer of one utterance as a batch item: a final end-of-sequence token dropped, the text
// decoded and parsed (the language only without a hint), one segment over the samples, status 0.
void finish_batch_item(BatchItemResult& item, const QwenAsrModel& model, std::vector<int32_t> tokens,
                       const std::vector<int32_t>* hint, int n_samples);

}  // namespace zelcor::qwen3_asr

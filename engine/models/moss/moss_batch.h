#pragma once

#include <cstdint>
#include <vector>

#include "core/model/session_results.h"
#include "zelcor.h"

struct zelcor_session;

// Several utterances through a MOSS model at once: each one encoded in turn, every prompt prefilled
// in one padded graph and all of them decoded together over a batched cache. A batch that cannot
// share one graph (one utterance, flash attention off, tensor dumping on, a vocabulary that does
// not fit an utterance, or a prompt longer than the prefill chunk) runs serially instead.
namespace zelcor::moss {

struct MossModel;

// One BatchItemResult per utterance appended to the session's batch results: 0 then, else 1 for
// bad arguments, or the status of a stage the batch shares (with no results of this batch).
int run_batch(zelcor_session* session, const float* const* samples, const int* n_samples, int n,
              const zelcor_run_params* params);

// The result of one utterance's decoded tokens (a final end token dropped) over `n_samples`
// samples, with its speaker turns as the single run writes them; ready, status 0.
void finish_batch_item(BatchItemResult& item, const MossModel& model, const zelcor_run_params* params,
                       std::vector<int32_t> tokens, int32_t n_samples);

}  // namespace zelcor::moss

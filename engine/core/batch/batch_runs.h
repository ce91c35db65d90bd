#pragma once

#include <cstdint>
#include <functional>

#include "core/model/session_results.h"

struct zelcor_session;

// The per-utterance loops of batched runs: each utterance runs alone on the session and a
// snapshot of its result is appended to the session's batch_results.
namespace zelcor {

// A result holding nothing but `status`, for an utterance that did not run.
BatchItemResult status_item(int status);

// A snapshot of the session's result with `status`.
BatchItemResult capture_result(const zelcor_session& session, int status);

// Runs `item` for utterances 0 to n-1 over inputs `stride` floats apart, starting at `first`.
// Each snapshot carries the item's status and an equal share of the batch's mel and encode times.
// 13 when the abort callback stops the batch; otherwise 0.
int run_batch_items(zelcor_session& session, int n, const float* first, int64_t stride, int64_t total_encode_us,
                    int64_t total_mel_us, const std::function<int(int, const float*)>& item);

// Runs `item` on each utterance's samples in order. An utterance without samples has status 1;
// statuses 18 and 19 mark the batch as capped. Failed utterances do not fail the batch: 0, or
// 13 when aborted (by the callback or by an item).
int run_batch_serial(zelcor_session& session, const float* const* samples, const int32_t* counts, int n,
                     const std::function<int(const float*, int32_t)>& item);

}  // namespace zelcor

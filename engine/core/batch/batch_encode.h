#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

struct zelcor_session;

// Batched runs of frame-synchronous encoders: every utterance's features are computed in
// parallel, the batch is encoded in one graph over zero-padded features, and each utterance is
// decoded from its own slice of the output. When any utterance's features fail, every utterance
// runs alone instead, so that each gets its own status.
namespace zelcor {

// Where the encode hook left the batch's output: utterance i's slice starts at first + i * stride.
struct BatchEncodeOutput {
  const float* first = nullptr;
  int64_t stride = 0;
  int64_t encode_us = 0;
};

struct BatchEncodeHooks {
  // Threads of the parallel feature step (below 1: the hardware thread count).
  int feature_workers = 1;
  // Features of one utterance; false when they cannot be computed or hold no frames.
  std::function<bool(int index, const float* samples, int count, std::vector<float>& features,
                     int32_t& frames)>
      features;
  // The architecture's single run, used for every utterance when any features failed.
  std::function<int(const float* samples, int count)> single_run;
  // Called for each utterance before the batched encode (the architecture's duration warning).
  std::function<void(int index, int count)> before_encode;
  // Packs, encodes and reads back the whole batch; a non-zero status fails the batch.
  std::function<int(std::span<const std::vector<float>> features, std::span<const int32_t> frames,
                    BatchEncodeOutput& out)>
      encode;
  // Decodes utterance `index` from its slice into the session's result; its status is the item's.
  std::function<int(int index, const float* rows)> decode;
};

// 1 for missing sample or count arrays or n below 1; otherwise the status of the batch as a whole
// (the encode hook's, or 13 when aborted); per-utterance results and statuses go to the session's
// batch results, each with an equal share of the batch's feature and encode times.
int run_batch_encode(zelcor_session& session, const float* const* samples, const int* counts, int n,
                     const BatchEncodeHooks& hooks);

}  // namespace zelcor

#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "testkit/loaded_model.h"
#include "zelcor.h"

// The items of batched runs against those of single runs, for the architectures' batch tests.
namespace zelcor::testkit {

struct BatchItem {
  int status = 0;
  std::string raw_text;
  bool operator==(const BatchItem&) const = default;
};

void PrintTo(const BatchItem& item, std::ostream* os);

// One zelcor_run of `samples` on the model's session: its status and raw text.
BatchItem single_item(LoadedModel& m, const std::vector<float>& samples);

using RunBatch = int (*)(zelcor_session* session, const float* const* samples, const int* n_samples, int n,
                         const zelcor_run_params* params);

// Runs `audio` as one batch through `run_batch` (an empty utterance passes no samples), after
// emptying the session's batch results and capped flag: the call's status; `items` holds the
// session's batch results.
int run_batch_items(LoadedModel& m, RunBatch run_batch, const std::vector<std::vector<float>>& audio,
                    std::vector<BatchItem>& items);

}  // namespace zelcor::testkit

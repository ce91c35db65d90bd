#pragma once

#include <cstdint>
#include <string_view>

#include "core/backend/op_profile.h"
#include "models/whisper/whisper_choice.h"

// The single run's performance counters (microseconds and counts, zeroed by every run) and their
// report.
namespace zelcor::whisper {

struct StageTimes {
  int64_t build = 0;
  int64_t alloc = 0;  // allocation and uploads
  int64_t compute = 0;
  int64_t tget = 0;  // reads of the results
  int64_t cpu = 0;   // host token choice
};

struct WhisperPerf {
  StageTimes enc, cross, prompt, step;
  ChoiceTimes prompt_choice, step_choice;
  int32_t chunks = 0, encs = 0, crosses = 0, prompts = 0, steps = 0;
  OpProfile step_ops;  // the steps' graphs, node by node, when asked for
};

// Whether the performance report asked for (`mode`, the value of ZELCOR_PERF_DEBUG) times the
// steps' operations: it contains "ops". Node by node, so the step times it reports beside grow.
bool wants_step_ops(std::string_view mode);

// Microseconds between consecutive laps.
class Stopwatch {
 public:
  Stopwatch();
  int64_t lap();

 private:
  int64_t mark_;
};

// The "[whisper-perf]" lines at level 4; the host choice's parts too when `mode` (the value of
// ZELCOR_PERF_DEBUG) contains "cpu" or "all", the steps' operations when wants_step_ops(mode).
void log_whisper_perf(const WhisperPerf& perf, std::string_view mode);

}  // namespace zelcor::whisper

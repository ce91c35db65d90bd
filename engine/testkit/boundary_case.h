#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testkit/case_watch.h"
#include "zelcor.h"

// One case of a boundary-value table: a model file loaded and, where it loads, run on half a second
// of audio as a whole clip and as a stream, and on two shorter utterances as a batch, each where the
// architecture has it.
// The rules: a refused load logs an error and gives one of the refusal statuses without a model;
// every call of a run ends in a status of the table and, unless it ran or was stopped (0, 13, 18,
// 19), with an error line; the case holds no more memory and takes no more time than its bounds.
// Each broken rule is a line "<case name>: <what happened>".
namespace zelcor::testkit {

inline constexpr int64_t kBoundaryMemorySlack = int64_t{64} << 20;

// How a table bounds its cases: the seed's own load and runs are the reference. A case may hold the
// seed's peak and a quarter more, plus kBoundaryMemorySlack (buffers sized by a value within its
// caps), and take the seed's time times `seed_time_multiple`, plus `time_floor_us`: a multiple, so
// that a machine that runs everything slower moves the bound with it, and a floor for the pauses of
// a loaded machine. The seed itself has `seed_time_bound_us`.
struct BoundaryRunRules {
  std::vector<zelcor_status> refusals = {ZELCOR_ERR_GGUF_LOAD};  // the statuses a refused load may give
  int polls_before_abort = 8;
  int seed_time_multiple = 10;
  int64_t time_floor_us = 20'000'000;
  int64_t seed_time_bound_us = 300'000'000;
  MicrosecondClock clock = &steady_microseconds;
};

struct CaseRules {
  std::vector<zelcor_status> refusals = {ZELCOR_ERR_GGUF_LOAD};  // the statuses a refused load may give
  // A decode is stopped through the session's abort poll after this many polls of each call (the
  // run, every stream step, the batch), which keeps random-weight decoders from running to their
  // budgets; a call stopped so gives status 13.
  int polls_before_abort = 8;
  int64_t memory_bound = 0;  // bytes; 0: none but the hard ceiling
  int64_t time_bound_us = 0;
  MicrosecondClock clock = &steady_microseconds;
};

struct CaseOutcome {
  bool loaded = false;
  bool ran = false;       // the whole-clip run ended in 0 or a stop
  bool streams = false;   // the model streams: through the stream calls, or a run with a stream record
  bool streamed = false;  // the stream was fed and finalized, each step in 0 or a stop
  bool batches = false;   // the architecture has batched runs
  bool batched = false;   // the batch of two ended in 0 or a stop
  int64_t peak = 0;       // bytes held at most (0 without the sanitizer's hooks)
  int64_t elapsed_us = 0;
};

// The rules of the seed's own case, and of every other case after the seed's `reference`.
CaseRules seed_case_rules(const BoundaryRunRules& rules);
CaseRules case_rules_after_seed(const BoundaryRunRules& rules, const CaseOutcome& reference);

// Loads the model file at `path` and runs it as above; adds a line to `faults` for each broken rule.
CaseOutcome run_boundary_case(const std::string& path, const std::string& name, const CaseRules& rules,
                              std::vector<std::string>& faults);

}  // namespace zelcor::testkit

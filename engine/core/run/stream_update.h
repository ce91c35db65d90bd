#pragma once

#include <cstdint>
#include <string>

#include "core/run/stream_commit.h"
#include "zelcor.h"

// The update record of one stream step and the session's revision accounting.
namespace zelcor {

// What a step started from, to tell whether it changed anything visible.
struct StepStart {
  int32_t revision = 0;
  std::string full_text;
  bool has_result = false;
};

StepStart remember_step_start(const zelcor_session& session);

// Checks an optional update record (below its minimum size: 14) and clears every field after
// its struct_size. 0 for a NULL record.
zelcor_status clear_update_record(zelcor_stream_update* update);

// A full-size record for the architecture to fill during a step.
zelcor_stream_update step_update_record();

// Counts a visible change as one revision (unless the architecture already counted it) and
// writes the revision and change flags into `update`.
void report_stream_update(zelcor_session& session, const StepStart& start, CommitChanges changes,
                          zelcor_stream_update& update);

// Copies the step's record to the caller's, under the caller's struct_size; NULL is ignored.
void copy_update_to_caller(const zelcor_stream_update& local, zelcor_stream_update* caller);

}  // namespace zelcor

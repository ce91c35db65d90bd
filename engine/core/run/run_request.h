#pragma once

#include "zelcor.h"

// Reading a caller's run record into the library's own full-size copy.
namespace zelcor {

// NULL gives the defaults; below the minimum size 14; otherwise min(struct_size, full size)
// bytes over the defaults.
zelcor_status copy_run_params(const zelcor_run_params* params, zelcor_run_params& local);

// Frees the session's per-run scheduler and context, then the architecture's per-run buffers.
void release_after_run(zelcor_session& session);

// Clears the result and stream state before a run or stream starts: the result is reset, the
// abort, cap and stream flags are cleared and the phase times become 0.
void start_fresh_result(zelcor_session& session);

}  // namespace zelcor

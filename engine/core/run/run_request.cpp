#include "core/run/run_request.h"

#include "core/api/record_copy.h"
#include "core/model/session.h"

namespace zelcor {

zelcor_status copy_run_params(const zelcor_run_params* params, zelcor_run_params& local) {
  zelcor_run_params_init(&local);
  return copy_input_record(params, ZELCOR_RUN_PARAMS_MIN_SIZE, local);
}

void release_after_run(zelcor_session& session) {
  session.free_run_scratch();
  session.release_run_buffers();
}

void start_fresh_result(zelcor_session& session) {
  session.reset_result();
  session.aborted = false;
  session.capped = false;
  session.stream_flag = false;
  session.mel_us = 0;
  session.encode_us = 0;
  session.decode_us = 0;
}

}  // namespace zelcor

#pragma once

// The pieces of a short, bounded run of a model that a test or a fuzzer made from a file it
// wrote: the rate to make its audio at, an abort callback that ends a long decode and the statuses
// of a run that ended without a fault. Header-only,
// so that the fuzz targets, which link the engine without the test kit, share them.

#include "zelcor.h"

namespace zelcor::testkit {

// The model's own sample rate where it names one a microphone gives (8-48 kHz), else 16 kHz.
inline int model_sample_rate(const zelcor_model* model) {
  zelcor_capabilities caps;
  zelcor_capabilities_init(&caps);
  if (zelcor_model_get_capabilities(model, &caps) == ZELCOR_OK && caps.native_sample_rate >= 8000 &&
      caps.native_sample_rate <= 48000)
    return caps.native_sample_rate;
  return 16000;
}

// An abort callback whose user data is an int of polls left: the run stops at the poll after them.
inline int stop_after_polls(void* user_data) {
  int& left = *static_cast<int*>(user_data);
  return left-- <= 0 ? 1 : 0;
}

// A run that ran (0) or was stopped: by the abort poll (13), at its output budget (18) or by the
// repetition guard (19). These log a warning at most; every other failure logs an error.
inline bool run_completed(zelcor_status status) {
  return status == ZELCOR_OK || status == ZELCOR_ERR_ABORTED || status == ZELCOR_ERR_OUTPUT_TRUNCATED ||
         status == ZELCOR_ERR_REPETITION;
}

}  // namespace zelcor::testkit

#pragma once

#include "engine_supervisor/worker/tests/worker_script.h"

inline constexpr const char* kWorkerTestArch = "worker_test";
inline constexpr int kHangingRunSamples = 1234;
inline constexpr int kSilentFeedSamples = 320;

// Makes files whose general.architecture is kWorkerTestArch loadable in this process, with the
// scripted behaviours of `behaviour`.
void register_worker_test_architecture(WorkerScript behaviour = {});

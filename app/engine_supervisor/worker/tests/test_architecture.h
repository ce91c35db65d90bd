#pragma once

inline constexpr const char* kWorkerTestArch = "worker_test";
inline constexpr int kHangingRunSamples = 1234;

// Makes files whose general.architecture is kWorkerTestArch loadable in this process.
void register_worker_test_architecture();

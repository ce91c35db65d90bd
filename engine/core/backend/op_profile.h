#pragma once

#include <array>
#include <cstdint>

#include <ggml-backend.h>

struct ggml_tensor;

// Wall time per ggml operation, collected node by node through a scheduler's evaluation callback,
// for the performance reports of ZELCOR_PERF_DEBUG.
namespace zelcor {

// Operation numbers 0 .. kProfiledOps - 1 are counted; later ones are left out.
inline constexpr int kProfiledOps = 101;

struct OpProfile {
  std::array<int64_t, kProfiledOps> us{};      // summed wall time of each operation
  std::array<int64_t, kProfiledOps> counts{};  // nodes computed of each operation
  int64_t start_us = 0;                        // when the current node was asked for
};

// The scheduler's evaluation callback over an OpProfile (`user_data`): asked for a node, it notes
// the time and wants it, so that the scheduler computes node by node; after a node it adds the
// elapsed time to the node's operation. Always true.
bool profile_eval_callback(ggml_tensor* node, bool ask, void* user_data);

// Logs at debug level "[profile] <phase> per-op wall (node-by-node) total=<ms> ms:", then one line
// per operation in descending order of time until the first without time: name, ms, share of the
// total and node count.
void report_op_profile(const char* phase, const OpProfile& profile);

// Collects into a profile on a scheduler while alive: the callback is installed by the
// constructor and removed by the destructor, so that it cannot outlive the run that wanted it.
class ScopedOpProfile {
 public:
  ScopedOpProfile(ggml_backend_sched_t sched, OpProfile& profile);
  ~ScopedOpProfile();
  ScopedOpProfile(const ScopedOpProfile&) = delete;
  ScopedOpProfile& operator=(const ScopedOpProfile&) = delete;

  // Collects into `profile` from now on.
  void switch_to(OpProfile& profile);

 private:
  ggml_backend_sched_t sched_;
};

}  // namespace zelcor

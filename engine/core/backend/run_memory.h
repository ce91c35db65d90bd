#pragma once

#include <vector>

struct ggml_backend;
struct ggml_backend_buffer_type;

namespace zelcor {

// Host memory that the per-run schedulers of one session allocate their CPU compute buffers from:
// the scheduler is made and freed for every run, while the memory stays mapped with this object,
// so later runs do not fault the pages of a fresh buffer in again.
class RunMemory {
 public:
  RunMemory();
  ~RunMemory();  // every scheduler given buffer_types() must have been freed
  RunMemory(const RunMemory&) = delete;
  RunMemory& operator=(const RunMemory&) = delete;

  // One entry per backend for ggml_backend_sched_new: this memory for CPU devices, the backend's
  // default buffer type for the others.
  std::vector<ggml_backend_buffer_type*> buffer_types(const std::vector<ggml_backend*>& backends) const;

 private:
  ggml_backend_buffer_type* host_ = nullptr;
};

}  // namespace zelcor

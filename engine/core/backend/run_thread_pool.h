#pragma once

#include <utility>
#include <vector>

struct ggml_backend;
struct ggml_backend_sched;
struct ggml_threadpool;

// A pool of CPU worker threads kept for one run. Without one, the CPU backend starts and joins its
// workers for every graph it computes, which a decoder that computes one small graph per token
// pays on every step.
namespace zelcor {

class RunThreadPool {
 public:
  // A pool of `n_threads` workers (below 1: min(hardware, 8), the count set_backend_n_threads
  // uses), handed to every backend of `sched` whose registry offers ggml_backend_cpu_set_threadpool.
  // Nothing is made for one thread, a NULL scheduler or a scheduler without such a backend.
  RunThreadPool(ggml_backend_sched* sched, int n_threads);
  // Takes the pool back from the backends, then frees it.
  ~RunThreadPool();
  RunThreadPool(const RunThreadPool&) = delete;
  RunThreadPool& operator=(const RunThreadPool&) = delete;

  // Whether a pool was made and handed over.
  bool active() const { return pool_ != nullptr; }

 private:
  using SetPool = void (*)(ggml_backend*, ggml_threadpool*);
  using FreePool = void (*)(ggml_threadpool*);

  ggml_threadpool* pool_ = nullptr;
  FreePool free_pool_ = nullptr;
  std::vector<std::pair<ggml_backend*, SetPool>> holders_;
};

}  // namespace zelcor

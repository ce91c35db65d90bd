// The engine's host CBLAS products (mel filterbanks, head projections, the transducer's
// per-symbol LSTM and joint products) are small and run between ggml graph computations that
// already use the session's threads. OpenBLAS's thread pool would split each of them across all
// cores and spin-wait between calls, so a transducer decode of thousands of tiny products spends
// its time waking and yielding threads and its idle workers compete with ggml's. The library
// therefore runs OpenBLAS single-threaded, set once when it is loaded; an explicit
// OPENBLAS_NUM_THREADS in the environment is left to OpenBLAS.
#include <cblas.h>

#include "core/backend/env_switches.h"

namespace zelcor {
namespace {

bool single_threaded_host_blas() {
  if (getenv_nonempty("OPENBLAS_NUM_THREADS")) return false;
  openblas_set_num_threads(1);
  return true;
}

[[maybe_unused]] const bool kSingleThreadedHostBlas = single_threaded_host_blas();

}  // namespace
}  // namespace zelcor

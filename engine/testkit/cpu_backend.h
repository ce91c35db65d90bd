#pragma once

#include <ggml-backend.h>
#include <ggml.h>

// The CPU backend for engine tests, reached through ggml's registry as the engine reaches it:
// the CPU backend is a loadable module, so none of its functions is linked directly.
namespace zelcor::testkit {

// Loads the build's backend modules (once per process) and initialises a backend on the first CPU
// device, with `n_threads` set through the registry when above 0. NULL when there is no CPU device.
ggml_backend_t cpu_backend_init(int n_threads = 0);

// The CPU device's buffer type; NULL when there is no CPU device.
ggml_backend_buffer_type_t cpu_buffer_type();

// Computes `graph`, whose tensors live in their context's own memory, on a fresh CPU backend
// with `n_threads` threads.
ggml_status cpu_graph_compute(ggml_cgraph* graph, int n_threads);

}  // namespace zelcor::testkit

#pragma once

struct ggml_backend;
struct ggml_backend_sched;

// Thread counts of the engine's parallel loops and compute backends.
namespace zelcor {

// The number of CPUs this process may run on (its affinity mask), at least 1.
int hardware_threads();

// A new CPU backend starts with ggml's default of four threads; on fewer usable CPUs it gets as
// many threads as there are CPUs, since a graph's threads wait for each other at every node.
void cap_default_backend_threads(ggml_backend* backend);

// A request from 1 to hardware - 1 stays; anything else (0, negative, hardware or more) gives hardware.
int resolve_n_threads(int requested, int hardware = hardware_threads());

// Sets `n` threads on `backend` when its registry offers ggml_backend_set_n_threads; false when it
// does not (or the backend has no device).
bool set_backend_threads(ggml_backend* backend, int n);

// Sets `n` threads on every backend of `sched` whose registry offers ggml_backend_set_n_threads;
// `n` below 1 becomes min(hardware, 8). Returns the count used; a NULL scheduler is left alone.
int set_backend_n_threads(ggml_backend_sched* sched, int n, int hardware = hardware_threads());

}  // namespace zelcor

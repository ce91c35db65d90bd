#pragma once

#include <cstdint>

struct ggml_tensor;

// Debug dumps of tensors: with ZELCOR_DUMP_DIR naming a directory, graph code marks tensors as
// outputs and writes them after computing as <dir>/<name>.f32 (raw little-endian floats) and
// <name>.json (shape and statistics). Every helper is a no-op until debug_dump_init enabled
// dumping. Messages go to standard error with the prefix "zelcor-debug: ".
// The state is process-wide and unsynchronised: meant for one engine run at a time.
namespace zelcor {

// Decides whether dumping is on (ZELCOR_DUMP_DIR set and non-empty) as the variable is now: every
// load and run calls it before building graphs, so a run follows the variable set before it.
bool debug_dump_init();

bool debug_dump_enabled();

// Marks the tensor as a graph output when dumping, so the scheduler keeps its contents.
ggml_tensor* debug_mark_output(ggml_tensor* tensor);

// The innermost scope is prefixed to every dump name.
void debug_dump_push_scope(const char* prefix);
void debug_dump_pop_scope();

// Writes a computed F32 tensor; `stage` (optional) is recorded in the JSON.
void dump_tensor(const char* name, const ggml_tensor* tensor, const char* stage = nullptr);

// Writes a host float array with an explicit shape (outermost first).
void dump_host_f32(const char* name, const float* data, int64_t n_elem, const int64_t* shape, int n_dims,
                   const char* stage = nullptr);

}  // namespace zelcor

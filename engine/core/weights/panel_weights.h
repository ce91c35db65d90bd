#pragma once

#include <vector>

#include <ggml-backend.h>
#include <ggml.h>

namespace zelcor {

// The CPU backend can hold matrices that only products read in the layout its product works on, so
// the product never copies them into that layout again: F32 ones as panels of rows (reading one back
// returns its rows), and quantised ones, of the types and shapes its module has a kernel for, as
// interleaved blocks of several rows (these do not read back). On a CPU backend, allocates those of
// `tensors` that the backend takes that way in one new weight buffer and returns it; the data are set
// as usual (whole tensors at a time). Returns NULL, with nothing allocated, when the backend is not a
// CPU one, has no such buffer type or takes none of them: the caller allocates what is left as before
// and frees the buffer with the model.
ggml_backend_buffer_t alloc_panel_weights(ggml_backend_t backend, const std::vector<ggml_tensor*>& tensors);

// Whether `t` was placed by alloc_panel_weights: a product is then the only op that may read it, and no
// view of it may be taken.
bool held_as_panels(const ggml_tensor* t);

// The byte boundary the data of `t` must start on before it is set: for an F32 matrix held as panels,
// the one its CPU module's aligned vector moves need (setting it anywhere else would fault); else 1.
size_t panel_data_alignment(const ggml_tensor* t);

}  // namespace zelcor

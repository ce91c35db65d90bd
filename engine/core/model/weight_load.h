#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "zelcor.h"

struct ggml_backend_buffer;
struct ggml_context;
struct gguf_context;
struct zelcor_model;

// The steps every architecture's load takes to bring a GGUF file's tensors onto its device.
namespace zelcor {

struct ModelFile;

// Frees ggml's handle of a GGUF file when it leaves its scope.
struct GgufHandle {
  GgufHandle() = default;
  GgufHandle(const GgufHandle&) = delete;
  GgufHandle& operator=(const GgufHandle&) = delete;
  ~GgufHandle();

  gguf_context* ctx = nullptr;
};

// Microseconds since `start` on the steady clock: a load's time.
int64_t elapsed_us(std::chrono::steady_clock::time_point start);

// Reads the optional F32 table `name` of `count` values into `out`: 0 when it is read or absent
// (then `out` is empty), 4 when it is present with another type or size or cannot be read (logged
// with `caller`).
int read_optional_f32_table(const ModelFile& file, const char* name, size_t count, const char* caller,
                            std::vector<float>& out);

// What an architecture adds to load_model_weights.
struct WeightLoadSteps {
  // Binds and checks the architecture's tensor table in the weight context: 0 or the status.
  std::function<int(ggml_context* weights)> bind;
  // Optional: runs once the model is placed, before the weights' buffer is allocated (GigaAM holds
  // some weights in a buffer of its own here).
  std::function<void()> placed;
};

// The weight load shared by the architectures, in this order:
// 0. refuses a file whose directory places tensor data past its end (require_tensor_data_in_file, 4);
// 1. opens the file's tensors without data into a new `*weights_ctx` (4 when that fails);
// 2. `steps.bind` (its status);
// 3. places the model for the load params' backend request and device (a NULL `params` asks for
//    automatic placement on any device) with `select_model_device` and `assign_placement` (its
//    status), then `steps.placed`;
// 4. allocates every weight on the primary backend into `*weights_buffer`, marked as weights
//    ("<caller>: ggml_backend_alloc_ctx_tensors failed", 7);
// 5. reads the tensor data from the file (`load_gguf_tensor_data`, 4).
// The model owns the context and the buffer whatever the outcome.
int load_model_weights(const ModelFile& file, const zelcor_model_load_params* params, const char* caller,
                       const WeightLoadSteps& steps, zelcor_model& model, ggml_context** weights_ctx,
                       ggml_backend_buffer** weights_buffer);

}  // namespace zelcor

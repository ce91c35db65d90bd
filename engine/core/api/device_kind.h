#pragma once

#include <ggml-backend.h>

// The engine's classification of ggml devices.
namespace zelcor {

// zelcor_device_kind of a device: CPU and accelerator by ggml type, GPUs by the name of their
// backend registry; 0 for NULL or other types. An injected fault may relabel CPU devices (backend_faults.h).
int device_kind(ggml_backend_device* device);

// ggml's type of a device, or for a relabelled CPU device the type its kind stands for
// (ACCEL for the accelerator kind, GPU for the GPU kinds).
enum ggml_backend_dev_type device_type(ggml_backend_device* device);

// "cpu", "metal", "vulkan", "cuda", "rocm", "sycl", "accel", "gpu"; "unknown" for anything else.
const char* device_kind_name(int kind);

// True when `device` is one of the devices in ggml's registry.
bool is_registered_device(const ggml_backend_device* device);

}  // namespace zelcor

#pragma once

struct ggml_backend_device;

// The engine's classification of ggml devices.
namespace zelcor {

// zelcor_device_kind of a device: CPU and accelerator by ggml type, GPUs by the name of their
// backend registry; 0 for NULL or other types.
int device_kind(ggml_backend_device* device);

// "cpu", "metal", "vulkan", "cuda", "rocm", "sycl", "accel", "gpu"; "unknown" for anything else.
const char* device_kind_name(int kind);

// True when `device` is one of the devices in ggml's registry.
bool is_registered_device(const ggml_backend_device* device);

}  // namespace zelcor

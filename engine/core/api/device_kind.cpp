#include "core/api/device_kind.h"

#include <cstring>

#include <ggml-backend.h>

#include "core/backend/backend_faults.h"
#include "zelcor.h"

namespace zelcor {
namespace {

bool starts_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

int gpu_kind(ggml_backend_device* device) {
  ggml_backend_reg_t reg = ggml_backend_dev_backend_reg(device);
  const char* name = reg != nullptr ? ggml_backend_reg_name(reg) : nullptr;
  if (name == nullptr) return ZELCOR_DEVICE_KIND_GPU;
  if (starts_with(name, "MTL") || starts_with(name, "Metal")) return ZELCOR_DEVICE_KIND_METAL;
  if (starts_with(name, "Vulkan")) return ZELCOR_DEVICE_KIND_VULKAN;
  if (starts_with(name, "CUDA")) return ZELCOR_DEVICE_KIND_CUDA;
  if (starts_with(name, "ROCm")) return ZELCOR_DEVICE_KIND_ROCM;
  if (starts_with(name, "SYCL")) return ZELCOR_DEVICE_KIND_SYCL;
  return ZELCOR_DEVICE_KIND_GPU;
}

}  // namespace

int device_kind(ggml_backend_device* device) {
  if (device == nullptr) return ZELCOR_DEVICE_KIND_NONE;
  switch (ggml_backend_dev_type(device)) {
    case GGML_BACKEND_DEVICE_TYPE_CPU:
      return backend_faults().cpu_device_kind != 0 ? backend_faults().cpu_device_kind : ZELCOR_DEVICE_KIND_CPU;
    case GGML_BACKEND_DEVICE_TYPE_ACCEL: return ZELCOR_DEVICE_KIND_ACCEL;
    case GGML_BACKEND_DEVICE_TYPE_GPU:
    case GGML_BACKEND_DEVICE_TYPE_IGPU: return gpu_kind(device);
    default: return ZELCOR_DEVICE_KIND_NONE;
  }
}

enum ggml_backend_dev_type device_type(ggml_backend_device* device) {
  const enum ggml_backend_dev_type type = ggml_backend_dev_type(device);
  if (type != GGML_BACKEND_DEVICE_TYPE_CPU || backend_faults().cpu_device_kind == 0) return type;
  switch (backend_faults().cpu_device_kind) {
    case ZELCOR_DEVICE_KIND_CPU: return GGML_BACKEND_DEVICE_TYPE_CPU;
    case ZELCOR_DEVICE_KIND_ACCEL: return GGML_BACKEND_DEVICE_TYPE_ACCEL;
    default: return GGML_BACKEND_DEVICE_TYPE_GPU;
  }
}

const char* device_kind_name(int kind) {
  switch (kind) {
    case ZELCOR_DEVICE_KIND_CPU: return "cpu";
    case ZELCOR_DEVICE_KIND_METAL: return "metal";
    case ZELCOR_DEVICE_KIND_VULKAN: return "vulkan";
    case ZELCOR_DEVICE_KIND_CUDA: return "cuda";
    case ZELCOR_DEVICE_KIND_ROCM: return "rocm";
    case ZELCOR_DEVICE_KIND_SYCL: return "sycl";
    case ZELCOR_DEVICE_KIND_ACCEL: return "accel";
    case ZELCOR_DEVICE_KIND_GPU: return "gpu";
    default: return "unknown";
  }
}

bool is_registered_device(const ggml_backend_device* device) {
  if (device == nullptr) return false;
  const size_t count = ggml_backend_dev_count();
  for (size_t i = 0; i < count; ++i) {
    if (ggml_backend_dev_get(i) == device) return true;
  }
  return false;
}

}  // namespace zelcor

#include "core/backend/placement.h"

#include <exception>
#include <stdexcept>

#include "core/api/device_kind.h"
#include "core/api/log.h"
#include "core/backend/guarded_free.h"
#include "core/batch/thread_rules.h"
#include "core/backend/backend_faults.h"
#include "core/model/model.h"
#include "zelcor.h"

namespace zelcor {
namespace {

constexpr int kLastRequest = ZELCOR_BACKEND_ROCM;

const char* device_name_or_unknown(ggml_backend_dev_t device) {
  const char* name = ggml_backend_dev_name(device);
  return name != nullptr ? name : "?";
}

// Metal devices before the Apple7 family lack simdgroup matrix multiply. This build has no Metal
// backend to ask, so only an injected fault marks a device so.
bool lacks_simdgroup_mm(ggml_backend_dev_t device) {
  return device_kind(device) == ZELCOR_DEVICE_KIND_METAL &&
         fault_matches_device(backend_faults().metal_lacks_simdgroup_mm, ggml_backend_dev_name(device));
}

void warn_no_simdgroup(ggml_backend_dev_t device, const char* caller) {
  log_printf(
      ZELCOR_LOG_WARN,
      "%s: Metal device \"%s\" has no simdgroup matrix multiply (pre-Apple7 GPU); transcription may be "
      "incorrect and very slow",
      caller, device_name_or_unknown(device));
}

// The device kind a request expects of an explicit device; 0 accepts any kind.
int expected_kind(int request) {
  switch (request) {
    case ZELCOR_BACKEND_CPU:
    case ZELCOR_BACKEND_CPU_ACCEL:
      return ZELCOR_DEVICE_KIND_CPU;
    case ZELCOR_BACKEND_METAL:
      return ZELCOR_DEVICE_KIND_METAL;
    case ZELCOR_BACKEND_VULKAN:
      return ZELCOR_DEVICE_KIND_VULKAN;
    case ZELCOR_BACKEND_CUDA:
      return ZELCOR_DEVICE_KIND_CUDA;
    case ZELCOR_BACKEND_ROCM:
      return ZELCOR_DEVICE_KIND_ROCM;
    default:
      return ZELCOR_DEVICE_KIND_NONE;
  }
}

struct GpuChoice {
  ggml_backend_t backend = nullptr;
  int kind = ZELCOR_DEVICE_KIND_NONE;
};

// The first GPU, then integrated GPU, of the wanted kind (8: any) that initialises.
GpuChoice find_gpu_backend(int wanted, const char* caller) {
  constexpr enum ggml_backend_dev_type kGpuTypes[] = {GGML_BACKEND_DEVICE_TYPE_GPU,
                                                      GGML_BACKEND_DEVICE_TYPE_IGPU};
  for (const enum ggml_backend_dev_type type : kGpuTypes) {
    for (size_t i = 0; i < ggml_backend_dev_count(); ++i) {
      ggml_backend_dev_t device = ggml_backend_dev_get(i);
      if (device_type(device) != type) continue;
      const int kind = device_kind(device);
      if (wanted != ZELCOR_DEVICE_KIND_GPU && kind != wanted) continue;
      ggml_backend_t backend = init_device_backend(device, caller);
      if (backend == nullptr) continue;
      if (lacks_simdgroup_mm(device)) {
        if (wanted == ZELCOR_DEVICE_KIND_GPU) {
          log_printf(ZELCOR_LOG_WARN,
                     "%s: skipping Metal device \"%s\": no simdgroup matrix multiply (pre-Apple7 GPU)",
                     caller, device_name_or_unknown(device));
          guarded_backend_free(backend);
          continue;
        }
        warn_no_simdgroup(device, caller);
      }
      log_printf(ZELCOR_LOG_INFO, "%s: using %s backend: %s", caller, device_kind_name(kind),
                 device_name_or_unknown(device));
      return {backend, kind};
    }
  }
  return {};
}

void add_accel_backends(std::vector<ggml_backend_t>& list, const char* caller) {
  for (size_t i = 0; i < ggml_backend_dev_count(); ++i) {
    ggml_backend_dev_t device = ggml_backend_dev_get(i);
    if (device_type(device) != GGML_BACKEND_DEVICE_TYPE_ACCEL) continue;
    ggml_backend_t backend = init_device_backend(device, caller);
    if (backend == nullptr) continue;
    list.push_back(backend);
    log_printf(ZELCOR_LOG_INFO, "%s: using accel backend: %s", caller, device_name_or_unknown(device));
  }
}

// A backend on the first registered CPU device; logs the failure message when there is none.
ggml_backend_t init_cpu_backend(const char* caller) {
  for (size_t i = 0; i < ggml_backend_dev_count(); ++i) {
    ggml_backend_dev_t device = ggml_backend_dev_get(i);
    if (ggml_backend_dev_type(device) != GGML_BACKEND_DEVICE_TYPE_CPU) continue;
    if (ggml_backend_t backend = init_device_backend(device, caller)) return backend;
    break;
  }
  log_printf(ZELCOR_LOG_ERROR, "%s: failed to initialize CPU backend", caller);
  return nullptr;
}

int invalid_request(const char* caller, int request) {
  log_printf(ZELCOR_LOG_ERROR, "%s: invalid zelcor_backend_request value %d", caller, request);
  return ZELCOR_ERR_INVALID_ARGUMENT;
}

int place_on_device(int request, ggml_backend_dev_t device, const char* caller, Placement& placement) {
  if (request > kLastRequest || request < 0) return invalid_request(caller, request);
  if (!is_registered_device(device)) {
    log_printf(ZELCOR_LOG_ERROR, "%s: device handle is not registered with this runtime", caller);
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  if (device_type(device) == GGML_BACKEND_DEVICE_TYPE_ACCEL) {
    log_printf(ZELCOR_LOG_ERROR, "%s: accelerator device %s cannot be a model primary", caller,
               device_name_or_unknown(device));
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  const int kind = device_kind(device);
  const int expected = expected_kind(request);
  if (expected != ZELCOR_DEVICE_KIND_NONE && kind != expected) {
    log_printf(ZELCOR_LOG_ERROR, "%s: selected %s device does not match requested %s backend", caller,
               device_kind_name(kind), device_kind_name(expected));
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  ggml_backend_t backend = init_device_backend(device, caller);
  if (backend == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s: failed to initialize selected device %s", caller,
               device_name_or_unknown(device));
    return ZELCOR_ERR_BACKEND;
  }
  log_printf(ZELCOR_LOG_INFO, "%s: using selected %s device: %s", caller, device_kind_name(kind),
             device_name_or_unknown(device));
  if (lacks_simdgroup_mm(device)) warn_no_simdgroup(device, caller);

  placement.primary = backend;
  placement.primary_kind = kind;
  if (kind == ZELCOR_DEVICE_KIND_CPU) {
    if (request == ZELCOR_BACKEND_CPU_ACCEL) add_accel_backends(placement.backends, caller);
    placement.backends.push_back(backend);
    return ZELCOR_OK;
  }
  placement.backends.push_back(backend);
  add_accel_backends(placement.backends, caller);
  ggml_backend_t cpu = init_cpu_backend(caller);
  if (cpu == nullptr) return ZELCOR_ERR_BACKEND;
  placement.backends.push_back(cpu);
  return ZELCOR_OK;
}

int place_by_request(int request, const char* caller, Placement& placement) {
  switch (request) {
    case ZELCOR_BACKEND_AUTO: {
      const GpuChoice gpu = find_gpu_backend(ZELCOR_DEVICE_KIND_GPU, caller);
      if (gpu.backend != nullptr) {
        placement.backends.push_back(gpu.backend);
        placement.primary = gpu.backend;
        placement.primary_kind = gpu.kind;
      }
      add_accel_backends(placement.backends, caller);
      ggml_backend_t cpu = init_cpu_backend(caller);
      if (cpu == nullptr) return ZELCOR_ERR_BACKEND;
      placement.backends.push_back(cpu);
      if (placement.primary == nullptr) {
        placement.primary = cpu;
        placement.primary_kind = ZELCOR_DEVICE_KIND_CPU;
      }
      return ZELCOR_OK;
    }
    case ZELCOR_BACKEND_CPU:
    case ZELCOR_BACKEND_CPU_ACCEL: {
      ggml_backend_t cpu = init_cpu_backend(caller);
      if (cpu == nullptr) return ZELCOR_ERR_BACKEND;
      const bool with_accel = request == ZELCOR_BACKEND_CPU_ACCEL;
      log_printf(ZELCOR_LOG_INFO, "%s: using cpu backend (%s)", caller, with_accel ? "with accel" : "strict");
      placement.primary = cpu;
      placement.primary_kind = ZELCOR_DEVICE_KIND_CPU;
      if (with_accel) add_accel_backends(placement.backends, caller);
      placement.backends.push_back(cpu);
      return ZELCOR_OK;
    }
    case ZELCOR_BACKEND_METAL:
    case ZELCOR_BACKEND_VULKAN:
    case ZELCOR_BACKEND_CUDA:
    case ZELCOR_BACKEND_ROCM: {
      const int wanted = expected_kind(request);
      const GpuChoice gpu = find_gpu_backend(wanted, caller);
      if (gpu.backend == nullptr) {
        log_printf(ZELCOR_LOG_ERROR, "%s: %s backend requested but not available", caller,
                   device_kind_name(wanted));
        return ZELCOR_ERR_BACKEND;
      }
      placement.backends.push_back(gpu.backend);
      placement.primary = gpu.backend;
      placement.primary_kind = gpu.kind;
      add_accel_backends(placement.backends, caller);
      ggml_backend_t cpu = init_cpu_backend(caller);
      if (cpu == nullptr) return ZELCOR_ERR_BACKEND;
      placement.backends.push_back(cpu);
      return ZELCOR_OK;
    }
    default:
      return invalid_request(caller, request);
  }
}

}  // namespace

Placement::~Placement() { reset(); }

void Placement::reset() {
  for (ggml_backend_t backend : backends) guarded_backend_free(backend);
  backends.clear();
  request = 0;
  primary = nullptr;
  primary_kind = ZELCOR_DEVICE_KIND_NONE;
}

int select_model_device(int request, ggml_backend_dev_t device, const char* caller, Placement& placement) {
  placement.reset();
  placement.request = request >= 0 && request <= kLastRequest ? request : 0;
  const int status = device != nullptr ? place_on_device(request, device, caller, placement)
                                       : place_by_request(request, caller, placement);
  if (status != ZELCOR_OK) {
    const int32_t recorded = placement.request;
    placement.reset();
    placement.request = recorded;
  }
  return status;
}

void assign_placement(zelcor_model& model, Placement& placement) {
  for (ggml_backend_t backend : model.backends) guarded_backend_free(backend);
  if (model.backend != nullptr && model.backends.empty()) guarded_backend_free(model.backend);
  model.backend = placement.primary;
  model.backend_name = placement.primary != nullptr ? ggml_backend_name(placement.primary) : "";
  model.primary_kind = placement.primary_kind;
  model.backends = std::move(placement.backends);
  placement.backends.clear();
  placement.reset();
}

ggml_backend_t init_device_backend(ggml_backend_dev_t device, const char* caller) {
  try {
    if (fault_matches_device(backend_faults().device_init_throws, ggml_backend_dev_name(device))) {
      throw std::runtime_error("injected device initialisation fault");
    }
    ggml_backend_t backend = ggml_backend_dev_init(device, nullptr);
    if (ggml_backend_dev_type(device) == GGML_BACKEND_DEVICE_TYPE_CPU) cap_default_backend_threads(backend);
    return backend;
  } catch (const std::exception& e) {
    log_printf(ZELCOR_LOG_WARN, "%s: device \"%s\" init threw: %s - skipping it", caller,
               device_name_or_unknown(device), e.what());
  } catch (...) {
    log_printf(ZELCOR_LOG_WARN, "%s: device \"%s\" init threw an unknown exception - skipping it", caller,
               device_name_or_unknown(device));
  }
  return nullptr;
}

}  // namespace zelcor

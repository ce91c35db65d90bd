#pragma once

#include <cstdint>

// The allowed-backend mask: which ggml backends may register in this process. ggml's registry
// asks backend_allowed_filter (installed at program start) before it registers or loads a
// backend; the first question freezes the mask.
namespace zelcor {

// The mask bit of a backend name as the registry gives it: "cpu", "blas" and "zendnn" the CPU
// bit, "metal", "vulkan", "cuda", "hip" their own bits (whole, case-insensitive), anything else
// (NULL included) the OTHER bit.
uint32_t backend_name_bit(const char* name);

// The mask named by ZELCOR_BACKENDS: all bits when unset or empty, else the listed names
// (separated by commas, spaces or tabs); unknown names are ignored with one warning.
uint32_t parse_backends_env();

// parse_backends_env, computed once per process.
uint32_t environment_backend_mask();

// The registry's filter: freezes the mask and allows a backend whose bit is in the effective
// mask, logging a refusal at debug level to the log callback only.
bool backend_allowed_filter(const char* name);

// Replaces the requested mask while the mask is not frozen (0); once frozen, a request with
// the same effective mask is accepted (0) and any other is refused with a log line (8).
int request_backend_mask(uint32_t requested);

// The effective mask: (requested AND environment) OR the CPU bit.
uint32_t allowed_backend_mask();

}  // namespace zelcor

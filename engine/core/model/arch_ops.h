#pragma once

#include <cstdint>

#include "zelcor.h"

// The operation record through which the core reaches an architecture. Each architecture
// defines one constant record; an empty slot is NULL.
namespace zelcor {

struct ModelFile;

// Kinds of request an extension record may accompany (the `kind` of accepts_ext).
inline constexpr int kExtKindRun = 0;
inline constexpr int kExtKindStream = 1;

struct arch_ops {
  const char* name;
  int (*load)(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out);
  int (*init_session)(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out);
  int (*run)(zelcor_session* session, const float* samples, int n_samples, const zelcor_run_params* params);
  int (*run_batch)(zelcor_session* session, const float* const* samples, const int* n_samples, int n,
                   const zelcor_run_params* params);
  int (*stream_validate)(zelcor_session* session, const zelcor_run_params* run_params,
                         const zelcor_stream_params* stream_params);
  int (*stream_begin)(zelcor_session* session, const zelcor_run_params* run_params,
                      const zelcor_stream_params* stream_params);
  int (*stream_feed)(zelcor_session* session, const float* samples, int n_samples, zelcor_stream_update* update);
  int (*stream_finalize)(zelcor_session* session, zelcor_stream_update* update);
  void (*stream_reset)(zelcor_session* session);
  bool (*accepts_ext)(const zelcor_model* model, int kind, uint32_t tag);
  int (*validate_request)(zelcor_session* session, const zelcor_run_params* params);
};

static_assert(sizeof(arch_ops) == 12 * sizeof(void*), "arch_ops has twelve pointer-sized slots");

}  // namespace zelcor

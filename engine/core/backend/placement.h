#pragma once

#include <cstdint>
#include <vector>

#include <ggml-backend.h>

struct zelcor_model;

// Placement of a model: a primary backend and the ordered backends of its scheduler.
namespace zelcor {

// The backends chosen for one model. Owns them until they are handed to a model.
struct Placement {
  Placement() = default;
  Placement(const Placement&) = delete;
  Placement& operator=(const Placement&) = delete;
  ~Placement();

  // Frees the owned backends and clears every field.
  void reset();

  int32_t request = 0;                   // the zelcor_backend_request, 0 when outside 0 to 6
  ggml_backend_t primary = nullptr;      // one of `backends`
  int32_t primary_kind = 0;              // zelcor_device_kind of the primary
  std::vector<ggml_backend_t> backends;  // primary GPU first, then accelerators, the CPU last
};

// Places a model for `request` on `device` (a registered device) or, when NULL, on the
// devices the request names. Messages begin with `caller`. 0 on success; 1 for an invalid
// request or device; 8 when no usable primary or CPU backend could be initialised.
int select_model_device(int request, ggml_backend_dev_t device, const char* caller, Placement& placement);

// Hands the placement's backends to the model, which frees them when destroyed.
void assign_placement(zelcor_model& model, Placement& placement);

// Initialises a device's backend; an exception is logged and gives NULL.
ggml_backend_t init_device_backend(ggml_backend_dev_t device, const char* caller);

}  // namespace zelcor

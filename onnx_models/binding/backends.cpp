#include "binding/backends.h"

namespace quorvel::zelcor {

std::optional<EngineError> init_backends_default() {
  if (const int status = ::zelcor_init_backends_default(); status != ZELCOR_OK) {
    return status_error(status, "init_backends_default");
  }
  return std::nullopt;
}

std::optional<EngineError> init_backends_with(std::uint32_t allowed_mask) {
  ::zelcor_backend_init_params params;
  ::zelcor_backend_init_params_init(&params);
  params.backend_dir = nullptr;
  params.allowed_backends = allowed_mask;
  if (const int status = ::zelcor_init_backends_ex(&params); status != ZELCOR_OK) {
    return status_error(status, "init_backends_with");
  }
  return std::nullopt;
}

std::uint32_t allowed_backends() { return ::zelcor_allowed_backends(); }

}  // namespace quorvel::zelcor

#include "core/encdec/encoder_output.h"

#include <ggml-backend.h>
#include <ggml.h>

#include "core/api/log.h"
#include "zelcor.h"

namespace zelcor {

int read_encoder_output(const ggml_tensor* out, const char* caller, std::vector<float>& host,
                        int32_t& frames) {
  const auto d = static_cast<int32_t>(out->ne[0]);
  frames = static_cast<int32_t>(out->ne[1]);
  if (d <= 0 || frames <= 0) {
    log_printf(ZELCOR_LOG_ERROR, "%s: encoder output has degenerate shape [%d, %d]", caller, d, frames);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  host.resize(static_cast<size_t>(d) * static_cast<size_t>(frames));
  ggml_backend_tensor_get(out, host.data(), 0, host.size() * sizeof(float));
  return ZELCOR_OK;
}

}  // namespace zelcor

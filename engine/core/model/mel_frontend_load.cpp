#include "core/model/mel_frontend_load.h"

#include <stdexcept>

#include "core/api/log.h"
#include "core/model/weight_load.h"
#include "zelcor.h"

namespace zelcor {

int load_mel_frontend(const ModelFile& file, MelFrontendConfig config, const char* caller,
                      std::unique_ptr<MelFrontend>& out) {
  const size_t bins = static_cast<size_t>(config.n_fft / 2 + 1);
  if (int status =
          read_optional_f32_table(file, "frontend.mel_filterbank",
                                  static_cast<size_t>(config.num_mels) * bins, caller, config.mel_filterbank))
    return status;
  if (int status = read_optional_f32_table(file, "frontend.window", static_cast<size_t>(config.win_length),
                                           caller, config.window_table))
    return status;
  try {
    out = std::make_unique<MelFrontend>(std::move(config));
  } catch (const std::exception& e) {
    log_printf(ZELCOR_LOG_ERROR, "%s: front end refused: %s", caller, e.what());
    return ZELCOR_ERR_GGUF_LOAD;
  }
  return ZELCOR_OK;
}

}  // namespace zelcor

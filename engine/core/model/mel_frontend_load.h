#pragma once

#include <memory>

#include "core/frontend/mel_frontend.h"

namespace zelcor {

struct ModelFile;

// Builds the log-mel front end of `config` with the file's optional tables "frontend.mel_filterbank"
// (num_mels x (n_fft / 2 + 1)) and "frontend.window" (win_length): 0, or 4 when a table does not fit
// or the front end refuses the config (logged with `caller`); `out` is set only on success.
int load_mel_frontend(const ModelFile& file, MelFrontendConfig config, const char* caller,
                      std::unique_ptr<MelFrontend>& out);

}  // namespace zelcor

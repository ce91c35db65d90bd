#include "models/parakeet/stream/stream_geometry.h"

#include <algorithm>
#include <string>

#include "core/api/log.h"

namespace zelcor::parakeet {

StreamGeometry stream_geometry(const ParakeetHParams& hp, int32_t left, int32_t right) {
  const int32_t f = hp.subsampling_factor;
  StreamGeometry g;
  g.left = left;
  g.right = right;
  g.pre_cache = hp.pre_encode_cache_size > 0 ? hp.pre_encode_cache_size : f + 1;
  g.later_drop = hp.drop_extra_pre_encoded > 0 ? hp.drop_extra_pre_encoded : (g.pre_cache - 1) / std::max(f, 1) + 1;
  g.first_chunk = (hp.sampling_frames_first > 0 ? hp.sampling_frames_first : f) + f * right;
  g.later_chunk = f + f * right;
  g.first_input = g.first_chunk;
  g.later_input = g.later_chunk + g.pre_cache;
  return g;
}

int32_t stream_look_ahead(const ParakeetHParams& hp) {
  return (hp.n_fft / 2 + hp.hop_length - 1) / hp.hop_length;
}

int resolve_stream_ext(const ParakeetHParams& hp, const zelcor_stream_params* params, int32_t& left,
                       int32_t& right) {
  left = hp.att_context_left;
  right = hp.att_context_right;
  const zelcor_ext_header* ext = params != nullptr ? params->ext : nullptr;
  if (ext == nullptr) return ZELCOR_OK;
  if (zelcor_status status = zelcor_ext_check(ext, ZELCOR_PARAKEET_STREAM_EXT_TAG, sizeof(zelcor_parakeet_stream_ext)))
    return status;
  const int32_t wanted = reinterpret_cast<const zelcor_parakeet_stream_ext*>(ext)->att_context_right;
  if (wanted == -1) return ZELCOR_OK;
  if (wanted < -1) {
    log_printf(ZELCOR_LOG_ERROR,
               "parakeet: att_context_right=%d is invalid; use -1 for the model default or >=0 to pick an entry "
               "from the model's training menu",
               wanted);
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  const std::vector<int32_t>& pairs = hp.att_context_choices;
  std::string available;
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    if (pairs[i + 1] == wanted) {
      left = pairs[i];
      right = pairs[i + 1];
      return ZELCOR_OK;
    }
    available += std::to_string(pairs[i + 1]) + " ";
  }
  log_printf(ZELCOR_LOG_ERROR, "parakeet: requested att_context_right=%d not in model's training menu; available: %s",
             wanted, available.c_str());
  return ZELCOR_ERR_INVALID_ARGUMENT;
}

}  // namespace zelcor::parakeet

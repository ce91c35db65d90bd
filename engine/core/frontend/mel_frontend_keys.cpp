#include "core/frontend/mel_frontend_keys.h"

namespace zelcor {

void append_mel_frontend_keys(std::vector<HParamKey>& keys, MelFrontendKeys& out, MelFrontendKeySet set) {
  if (set.type) keys.push_back(str_key("stt.frontend.type", &out.frontend_type));
  keys.insert(keys.end(), {
                              size_key("stt.frontend.num_mels", &out.num_mels),
                              size_key("stt.frontend.sample_rate", &out.sample_rate),
                              size_key("stt.frontend.n_fft", &out.n_fft),
                              size_key("stt.frontend.win_length", &out.win_length),
                              size_key("stt.frontend.hop_length", &out.hop_length),
                              str_key("stt.frontend.window", &out.window),
                              str_key("stt.frontend.normalize", &out.normalize),
                              f32_key("stt.frontend.dither", &out.dither),
                              f32_key("stt.frontend.pre_emphasis", &out.pre_emphasis),
                          });
  if (set.band) {
    keys.push_back(f32_key("stt.frontend.f_min", &out.f_min));
    keys.push_back(f32_key("stt.frontend.f_max", &out.f_max));
  }
}

}  // namespace zelcor

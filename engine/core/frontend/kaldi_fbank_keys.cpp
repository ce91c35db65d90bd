#include "core/frontend/kaldi_fbank_keys.h"

#include <utility>

#include "core/api/log.h"
#include "zelcor.h"

namespace zelcor {
namespace {

int refuse_choice(const char* caller, const char* what, const std::string& value, const char* supported) {
  log_printf(ZELCOR_LOG_ERROR, "%s: unsupported %s \"%s\" (only \"%s\" is implemented)", caller, what,
             value.c_str(), supported);
  return ZELCOR_ERR_GGUF_LOAD;
}

}  // namespace

void append_kaldi_fbank_keys(std::vector<HParamKey>& keys, KaldiFbankKeys& out) {
  keys.insert(keys.end(), {
                              str_key("stt.frontend.type", &out.type),
                              size_key("stt.frontend.num_mels", &out.num_mels),
                              size_key("stt.frontend.sample_rate", &out.sample_rate),
                              size_key("stt.frontend.n_fft", &out.n_fft),
                              size_key("stt.frontend.win_length", &out.win_length),
                              size_key("stt.frontend.hop_length", &out.hop_length),
                              str_key("stt.frontend.window", &out.window),
                              str_key("stt.frontend.normalize", &out.normalize),
                              str_key("stt.frontend.fbank_style", &out.fbank_style),
                              f32_key("stt.frontend.dither", &out.dither),
                              opt_bool_key("stt.frontend.upscale_samples", true, &out.upscale_samples),
                              opt_bool_key("stt.frontend.snip_edges", true, &out.snip_edges),
                              size_key("stt.frontend.lfr_m", &out.lfr_m),
                              size_key("stt.frontend.lfr_n", &out.lfr_n),
                          });
}

int check_kaldi_fbank_dimensions(const KaldiFbankKeys& k, const char* caller) {
  if (k.num_mels < 1 || k.sample_rate < 1 || k.n_fft < 1 || k.win_length < 1 || k.hop_length < 1 ||
      k.lfr_m < 1 || k.lfr_n < 1) {
    log_printf(ZELCOR_LOG_ERROR, "%s: frontend dimensions must be positive", caller);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  return ZELCOR_OK;
}

int check_kaldi_fbank_choices(const KaldiFbankKeys& k, const char* normalize, const char* caller) {
  if (k.type != "kaldi_fbank_lfr") return refuse_choice(caller, "frontend type", k.type, "kaldi_fbank_lfr");
  if (k.window != "hamming") return refuse_choice(caller, "frontend window", k.window, "hamming");
  if (k.normalize != normalize) return refuse_choice(caller, "frontend normalize", k.normalize, normalize);
  if (k.fbank_style != "kaldi_htk") return refuse_choice(caller, "fbank_style", k.fbank_style, "kaldi_htk");
  return ZELCOR_OK;
}

KaldiFbankConfig kaldi_fbank_config(const KaldiFbankKeys& k, int32_t out_dim, std::vector<float> cmvn_shift,
                                    std::vector<float> cmvn_scale) {
  KaldiFbankConfig config;
  config.n_mels = k.num_mels;
  config.sample_rate = k.sample_rate;
  config.frame_length = k.win_length;
  config.frame_shift = k.hop_length;
  config.lfr_m = k.lfr_m;
  config.lfr_n = k.lfr_n;
  config.out_dim = out_dim;
  config.scale_to_int16 = k.upscale_samples;
  config.apply_cmvn = !cmvn_shift.empty() || !cmvn_scale.empty();
  config.cmvn_shift = std::move(cmvn_shift);
  config.cmvn_scale = std::move(cmvn_scale);
  return config;
}

}  // namespace zelcor
